#pragma once

#include <QByteArray>

#include <cstdint>

// The three registry calls that "System Info..." needs. The operating system's are real only
// on Windows; elsewhere every open fails. Tests plug in a fake.
class Registry {
public:
    enum class Root { LocalMachine };

    // An open key, as the operating system hands it out.
    using Key = std::uintptr_t;

    // Value types as the registry numbers them.
    static constexpr std::uint32_t RegSz = 1;
    static constexpr std::uint32_t RegDword = 4;

    virtual ~Registry() = default;

    // RegOpenKeyExA: opens path under root with the given access rights.
    [[nodiscard]] virtual bool openKey(Root root, const QByteArray& path, std::uint32_t access,
                                       Key& key) = 0;
    // RegQueryValueExA: fills buffer with up to size bytes of the value and sets size to the
    // number of bytes written and type to the value's type.
    [[nodiscard]] virtual bool queryValue(Key key, const QByteArray& name, std::uint32_t& type,
                                          char* buffer, std::uint32_t& size) = 0;
    // RegCloseKey.
    virtual void closeKey(Key key) = 0;

    // False where the operating system has no registry at all, so that no look-up can succeed.
    [[nodiscard]] virtual bool exists() const { return true; }

    // The registry in use: the operating system's unless a replacement is plugged in.
    [[nodiscard]] static Registry& current();
    // Plugs in a replacement; null restores the operating system's.
    static void replace(Registry* replacement);
};
