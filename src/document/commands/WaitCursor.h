#pragma once

// Shows the wait cursor as the application's override cursor for its lifetime, when the application
// has a cursor at all (a GUI application).
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool m_set = false;
};
