#pragma once

// The zoom as the presentation controller drives it.
class IZoomer {
public:
    virtual ~IZoomer() = default;
    virtual void setZoomCenter(float x, float y) = 0;
    // True when the zoom was started.
    virtual bool zoom(float factor, bool force) = 0;
};
