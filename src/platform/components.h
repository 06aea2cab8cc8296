#pragma once
// Components the program fetches on demand instead of shipping them (the AAC decoder
// program): where each is registered in the settings store, where its package lives,
// and the front end's install-on-demand hook that readers call when one is missing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace sonomorph {

struct ComponentInfo {
    /// Key name below "Software\Brindlecap\Components" and the folder it unpacks into.
    std::string_view name;
    /// Shown in the download window below "Downloading package:".
    std::string_view title;
    /// File name of the package below the `componentsurl` folder; the signature is the
    /// same address with ".sig" appended.
    std::string_view package;
    /// The program file inside the package that the "Path" value names.
    std::string_view program;
};

inline constexpr ComponentInfo kAACDecoderComponent{"AACDec", "AAC Decoder Component",
                                                    "aacdecoder.tar.gz", "sonomorph-aacdec"};

/// "Software\Brindlecap\Components\" + the component's name.
std::string componentKey(const ComponentInfo& component);

/// The registered program path (value "Path", name compared without regard to case);
/// nothing when the key or value is missing, not a string, or empty.
std::optional<std::string> componentPath(
    const ComponentInfo& component,
    const std::string& storeFile = RegistryStore::defaultFileName());

/// Stores `program` as the component's "Path"; false when the store could not be saved.
bool registerComponent(const ComponentInfo& component, const std::string& program,
                       const std::string& storeFile = RegistryStore::defaultFileName());

/// The package's address: `componentsUrl` (a folder, with or without a trailing "/")
/// joined with the package's file name.
std::string componentAddress(std::string_view componentsUrl, const ComponentInfo& component);

/// Downloads, checks and registers a component; returns when that has finished,
/// failed or been cancelled. Called on the front end's main thread.
using InstallHandler =
    std::function<void(const std::string& address, const ComponentInfo& component)>;

/// Sets the front end's install-on-demand (empty: none). Set once at start.
void setInstallHandler(InstallHandler handler);

/// Runs the front end's install-on-demand for `component` from `address`; without a
/// handler nothing happens. The caller looks for the component again afterwards.
void install(const std::string& address, const ComponentInfo& component);

/// The lookup readers do at construction: the registered path, else Install from
/// `componentsUrl` and look again. Nothing when the component is still missing.
std::optional<std::string> findComponent(
    const ComponentInfo& component, std::string_view componentsUrl,
    const std::string& storeFile = RegistryStore::defaultFileName());

}  // namespace sonomorph
