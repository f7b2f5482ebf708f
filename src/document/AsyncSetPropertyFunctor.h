#pragma once

// A deferred setter queued with Project::queuePropertyFunctor; the compositor runs it between passes
// (under the project lock) and then deletes it, so the change never lands in the middle of a pass.
class AsyncSetPropertyFunctor
{
public:
    virtual ~AsyncSetPropertyFunctor() = default;
    virtual void apply() = 0;
};
