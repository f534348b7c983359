// Test side of the recording driver libraries (TestDriver.cpp): loads the
// library of one interface type from bin/testdrv-connection, points the
// module link at that folder and gives the test its controls and log. The
// library stays loaded while this object lives, so its log survives the
// module link's LinkClose.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Dekl.h"
#include "Dxxx380.h"

class TTestDriver {
public:
    static std::filesystem::path Folder() { return ExeDirectory() / "testdrv-connection"; }

    explicit TTestDriver(std::uint8_t interfaceType) {
        const std::filesystem::path file = Folder() / DriverFileNames.at(interfaceType);
        lib_ = dlopen(file.c_str(), RTLD_NOW);
        if (!lib_) throw std::runtime_error(std::string("test driver not loadable: ") + dlerror());
        reset_ = Bind<void (*)()>("TestDrv_Reset");
        fail_ = Bind<void (*)(std::int32_t, std::int32_t, int, std::int32_t)>("TestDrv_Fail");
        ident_ = Bind<void (*)(const std::uint8_t*)>("TestDrv_SetIdent");
        hook_ = Bind<void (*)(void (*)())>("TestDrv_SetDoneHook");
        log_ = Bind<const char* (*)()>("TestDrv_Log");
        reset_();
        SetDriverDirectory(Folder());
    }
    ~TTestDriver() {
        LinkReleaseLibrary();
        SetDriverDirectory(ExeDirectory());
        dlclose(lib_);
    }
    TTestDriver(const TTestDriver&) = delete;
    TTestDriver& operator=(const TTestDriver&) = delete;

    // From now on Init, SetConfig and the Send number sendFailAt (0-based, -1
    // none) fail with these codes.
    void Fail(std::int32_t initCode, std::int32_t setConfigCode, int sendFailAt = -1, std::int32_t sendCode = 0) {
        fail_(initCode, setConfigCode, sendFailAt, sendCode);
    }
    // Name (8 bytes) and version (4 bytes) the identification answers carry.
    void SetIdent(const std::string& twelveBytes) { ident_(reinterpret_cast<const std::uint8_t*>(twelveBytes.data())); }
    void SetDoneHook(void (*hook)()) { hook_(hook); }
    // One line per call: "Init ...", "SetConfig ...", "Send ...", "Done h=<handle>".
    std::string Log() const { return log_(); }
    // No failures, the default identification, an empty log.
    void Reset() { reset_(); }

private:
    template <class F>
    F Bind(const char* name) {
        void* p = dlsym(lib_, name);
        if (!p) throw std::runtime_error(std::string("test driver lacks ") + name);
        return reinterpret_cast<F>(p);
    }

    void* lib_ = nullptr;
    void (*reset_)() = nullptr;
    void (*fail_)(std::int32_t, std::int32_t, int, std::int32_t) = nullptr;
    void (*ident_)(const std::uint8_t*) = nullptr;
    void (*hook_)(void (*)()) = nullptr;
    const char* (*log_)() = nullptr;
};
