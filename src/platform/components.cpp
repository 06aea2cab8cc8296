/*
 * Finds on-demand components through the settings store and starts their install. findComponent
 * first reads the component's registered path. When that path is absent or empty, it builds the
 * package address from the components folder and hands it to the front end's install handler. It
 * then reads the store again, so a handler that stores the path with registerComponent makes the
 * second lookup succeed. The handler sits in one process-wide slot guarded by a mutex.
 */
#include "platform/components.h"

#include <mutex>

namespace sonomorph {

namespace {

constexpr std::string_view kComponentsKey = "Software\\Brindlecap\\Components\\";

struct HandlerSlot {
    std::mutex mutex;
    InstallHandler handler;
};

// A function-local static is built on first use, so the slot exists whichever caller reaches it
// first.
HandlerSlot& slot() {
    static HandlerSlot instance;
    return instance;
}

}  // namespace

std::string componentKey(const ComponentInfo& component) {
    return std::string(kComponentsKey) + std::string(component.name);
}

std::optional<std::string> componentPath(const ComponentInfo& component,
                                         const std::string& storeFile) {
    const RegistryStore store(storeFile);
    auto path = store.readString(componentKey(component), "path");
    // An empty stored path counts as no registration.
    if (!path || path->empty()) return std::nullopt;
    return path;
}

bool registerComponent(const ComponentInfo& component, const std::string& program,
                       const std::string& storeFile) {
    RegistryStore store(storeFile);
    // Because of the short-circuit, the save is skipped when the write fails.
    return store.writeString(componentKey(component), "Path", program) && store.save();
}

std::string componentAddress(std::string_view componentsUrl, const ComponentInfo& component) {
    std::string address(componentsUrl);
    // Both "x" and "x/" give "x/aacdecoder.tar.gz"; an empty folder gives the bare package name.
    if (!address.empty() && address.back() != '/') address += '/';
    return address + std::string(component.package);
}

void setInstallHandler(InstallHandler handler) {
    const std::lock_guard lock(slot().mutex);
    slot().handler = std::move(handler);
}

void install(const std::string& address, const ComponentInfo& component) {
    InstallHandler handler;
    {
        const std::lock_guard lock(slot().mutex);
        handler = slot().handler;
    }
    // Called without the lock: the handler runs a whole download.
    if (handler) handler(address, component);
}

std::optional<std::string> findComponent(const ComponentInfo& component,
                                         std::string_view componentsUrl,
                                         const std::string& storeFile) {
    if (auto path = componentPath(component, storeFile)) return path;
    install(componentAddress(componentsUrl, component), component);
    return componentPath(component, storeFile);
}

}  // namespace sonomorph
