/*
 * Picks the live muxer for a request. Create turns the request into an identifier, looks up the
 * factory registered under it and lets that factory build the muxer.
 */
#include "media/muxer/camera_ts.h"

#include <cstdio>
#include <cstring>

namespace {
bool begins(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }
}  // namespace

const char* CameraTsAlloc::Parse(const char* request) {
    if (!request) return nullptr;
    if (begins(request, "pipe")) return "pipe";
    if (begins(request, "tutk")) return "tutk";
    return "ff";
}

// Created at first use: the registrations run during static initialisation, in whatever
// order the program's objects come.
CameraTs& CameraTs::Instance() {
    static CameraTs instance;
    return instance;
}

// The first registration of an identifier stays; a repeated one is only reported. The map does not
// own the factories, so they must outlive it.
void CameraTs::RegisterFactory(const std::string& identifier, CameraTsAlloc* factory) {
    if (!factorys_.emplace(identifier, factory).second)
        fprintf(stderr, "repeated identifier : %s\n", identifier.c_str());
}

std::shared_ptr<CameraTsMuxer> CameraTs::Create(const char* request) {
    const char* id = CameraTsAlloc::Parse(request);
    if (!id) return nullptr;
    CameraTsAlloc* factory = Factory(id);
    return factory ? factory->NewProduct() : nullptr;
}

CameraTsAlloc* CameraTs::Factory(const std::string& identifier) const {
    auto it = factorys_.find(identifier);
    return it == factorys_.end() ? nullptr : it->second;
}

std::vector<std::string> CameraTs::Identifiers() const {
    std::vector<std::string> ids;
    for (const auto& f : factorys_) ids.push_back(f.first);
    return ids;
}
