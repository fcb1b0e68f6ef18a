#pragma once
// The factory of live-stream muxers: each kind registers itself under an identifier during
// static initialisation ("pipe" and "ff"), and a stream URI is turned into a new,
// initialised muxer of the kind its beginning names. The registry is filled before any
// thread exists and only read afterwards.

#include "media/muxer/camera_ts_muxer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CameraTsAlloc {
public:
    virtual ~CameraTsAlloc() = default;
    virtual const char* Identifier() const = 0;
    // A new muxer whose init succeeded, or empty.
    virtual std::shared_ptr<CameraTsMuxer> NewProduct() = 0;

    // The identifier a request names: null for null, "pipe" or "tutk" for requests that
    // begin so, "ff" for everything else.
    static const char* Parse(const char* request);

protected:
    template <class Muxer>
    static std::shared_ptr<CameraTsMuxer> NewInitialised() {
        std::shared_ptr<CameraTsMuxer> m = std::make_shared<Muxer>();
        if (m->init() != 0) return nullptr;
        return m;
    }
};

class CameraTs {
public:
    static CameraTs& Instance();
    CameraTs(const CameraTs&) = delete;
    CameraTs& operator=(const CameraTs&) = delete;

    // An identifier already present keeps its factory ("repeated identifier : %s\n").
    void RegisterFactory(const std::string& identifier, CameraTsAlloc* factory);
    // A new muxer for the request, or empty (null request, no factory for its kind, or the
    // muxer's init failed).
    std::shared_ptr<CameraTsMuxer> Create(const char* request);

    CameraTsAlloc* Factory(const std::string& identifier) const;
    std::vector<std::string> Identifiers() const;

private:
    CameraTs() = default;

    std::map<std::string, CameraTsAlloc*> factorys_;
};
