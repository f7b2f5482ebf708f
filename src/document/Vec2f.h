#pragma once

// An image position in pixels.
struct Vec2f
{
    float x = 0.0f;
    float y = 0.0f;

    Vec2f() = default;
    Vec2f(float px, float py) : x(px), y(py) {}
};
