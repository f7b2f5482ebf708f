#pragma once

// The latest pen-tablet state, kept by the main view and read by the canvas at every pointer event.
// The canvas writes the pressure too (1 at a press when it is 0, 0 at a release), so that mouse input
// paints at full pressure. GUI thread only.
struct PenState
{
    float pressure = 0.0f;
    float rotation = 0.0f;
    float xTilt = 0.0f;
    float yTilt = 0.0f;
    bool isEraser = false;
};
