#pragma once

#include <functional>
#include <string>

// A GET or POST at a URL, with the answer's body handed to a callback later,
// on the main thread.
class INetworkRequest {
public:
    enum NetworkError {
        NoError = 0,
        // Any network or HTTP failure; the body is then empty.
        Failed = 1,
    };

    virtual ~INetworkRequest() = default;

    virtual void get(const std::string& url, std::function<void(const std::string& body, NetworkError error)> callback) = 0;
    virtual void post(const std::string& url, const std::string& body,
                      std::function<void(const std::string& body, NetworkError error)> callback) = 0;
};
