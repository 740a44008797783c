/*
 * Backs the three registry calls with the Win32 ANSI functions on Windows, and elsewhere with a
 * class whose opens and reads fail and which reports that no registry exists. Callers ask
 * Registry::current() for the object to use, and it consults the replacement pointer on each call,
 * so a swap takes effect at the next call. A key belongs to the registry that opened it and has to
 * be read and closed through that same object.
 */
#include "windows/Registry.h"

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#ifdef _MSC_VER
#pragma comment(lib, "advapi32")
#endif
#endif

namespace {

#ifdef Q_OS_WIN
class SystemRegistry final : public Registry {
public:
    bool openKey(Root, const QByteArray& path, std::uint32_t access, Key& key) override {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.constData(), 0, access, &opened) !=
            ERROR_SUCCESS)
            return false;
        key = reinterpret_cast<Key>(opened);
        return true;
    }
    bool queryValue(Key key, const QByteArray& name, std::uint32_t& type, char* buffer,
                    std::uint32_t& size) override {
        DWORD valueType = 0;
        // Carries the buffer's capacity in and the byte count out. Working on a copy leaves the
        // caller's size and type untouched when the read fails.
        DWORD valueSize = size;
        if (RegQueryValueExA(reinterpret_cast<HKEY>(key), name.constData(), nullptr, &valueType,
                             reinterpret_cast<BYTE*>(buffer), &valueSize) != ERROR_SUCCESS)
            return false;
        type = valueType;
        size = valueSize;
        return true;
    }
    void closeKey(Key key) override { RegCloseKey(reinterpret_cast<HKEY>(key)); }
};
#else
// This platform has no registry, so there is no key to open.
class SystemRegistry final : public Registry {
public:
    bool openKey(Root, const QByteArray&, std::uint32_t, Key&) override { return false; }
    bool queryValue(Key, const QByteArray&, std::uint32_t&, char*, std::uint32_t&) override {
        return false;
    }
    void closeKey(Key) override {}
    bool exists() const override { return false; }
};
#endif

Registry*& replacement() {
    static Registry* current = nullptr;
    return current;
}

} // namespace

Registry& Registry::current() {
    static SystemRegistry system;
    return replacement() ? *replacement() : system;
}

// Only the pointer is kept, so the caller still owns the object and must keep it alive until
// another call replaces it.
void Registry::replace(Registry* registry) {
    replacement() = registry;
}
