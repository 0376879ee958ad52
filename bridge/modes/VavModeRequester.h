#pragma once

#include <cstdint>
#include <vector>

class QVav;
class VavModeInterpreter;

// Something that wants an armband to run in certain stream modes. Every value
// is asked afresh, for one armband, each time modes are applied. The base
// values are the modes an armband runs in when nobody asks for more.
//
// A requester leaves every interpreter it registered with when it is
// destroyed. GUI thread only.
class VavModeRequester {
public:
    VavModeRequester() = default;
    virtual ~VavModeRequester();

    VavModeRequester(const VavModeRequester&) = delete;
    VavModeRequester& operator=(const VavModeRequester&) = delete;

    virtual int priority(QVav* vav) const;
    virtual unsigned emgMode(QVav* vav) const;
    // 0: no parameter.
    virtual std::uint16_t emgModeParameter(QVav* vav) const;
    virtual unsigned imuMode(QVav* vav) const;
    virtual bool allowSleep(QVav* vav) const;
    virtual bool classifierEnabled(QVav* vav) const;
    virtual bool logEnabled(QVav* vav) const;

private:
    friend class VavModeInterpreter;
    std::vector<VavModeInterpreter*> interpreters_;
};
