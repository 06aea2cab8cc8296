// libsonomorph-nautilus.so: the Nautilus menu provider that offers "Convert Audio Files
// To..." through TContextMenu. Nautilus calls it on its main thread.

#include <gio/gio.h>

// The header declares the module entry points without C linkage.
extern "C" {
#include <nautilus-extension.h>
}

#include <memory>
#include <string>
#include <vector>

#include "shellext/context_menu.h"

namespace {

using sonomorph::TContextMenu;

// Domain of the messages showError logs.
constexpr const char* kLogDomain = "Sonomorph";

// Both structs only wrap their GObject parents; the provider keeps no state, and each menu's state
// lives in its own TContextMenu.
struct SonomorphMenuProvider {
    GObject parent;
};
struct SonomorphMenuProviderClass {
    GObjectClass parent;
};

// Set by nautilus_module_initialize; while it is zero, nautilus_module_list_types reports no
// types.
GType gProviderType = 0;

// The handler outlives the menu only as long as one of its items does.
using HandlerRef = std::shared_ptr<TContextMenu>;

// Always logs; it also posts a notification when the process has a default GApplication, and the
// fixed id lets a newer notice replace an earlier one.
void showError(const std::string& title, const std::string& text) {
    g_log(kLogDomain, G_LOG_LEVEL_MESSAGE, "%s: %s", title.c_str(), text.c_str());
    // Nautilus gives extensions no window; its application posts the notice instead.
    if (GApplication* app = g_application_get_default()) {
        GNotification* notice = g_notification_new(title.c_str());
        g_notification_set_body(notice, text.c_str());
        g_notification_set_priority(notice, G_NOTIFICATION_PRIORITY_HIGH);
        g_application_send_notification(app, "sonomorph-error", notice);
        g_object_unref(notice);
    }
}

// Child-watch callback: the exit status is ignored and only the pid is released.
void reapChild(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

// TContextMenu start hook like the default, except that the GLib main loop reaps the child instead
// of a thread.
bool startProgram(const std::vector<std::string>& argv, const std::string& folder) {
    const auto pid = sonomorph::spawnProgram(argv, folder);
    if (!pid) return false;
    // The main loop reaps the program when it ends; nothing waits for it.
    g_child_watch_add(*pid, &reapChild, nullptr);
    return true;
}

// data is the HandlerRef given when the signal was connected; command 0 is the only one
// TContextMenu accepts.
void activate(NautilusMenuItem*, gpointer data) {
    try {
        (*static_cast<HandlerRef*>(data))->invokeCommand(0u);
    } catch (...) {
        // Nothing may unwind into GLib.
        showError(std::string(sonomorph::kExecuteErrorTitle),
                  std::string(sonomorph::kExecuteErrorText));
    }
}

// Destroy notify of the connection: deletes that connection's own HandlerRef, so the handler goes
// with the last item holding it.
void releaseHandler(gpointer data, GClosure*) { delete static_cast<HandlerRef*>(data); }

// Local paths in selection order; items with no location or no local path are skipped, so the
// result can be shorter than the list.
std::vector<std::string> localPaths(GList* files) {
    std::vector<std::string> paths;
    for (GList* l = files; l; l = l->next) {
        GFile* location = nautilus_file_info_get_location(NAUTILUS_FILE_INFO(l->data));
        if (!location) continue;
        // Items without a local path (remote places, the trash) cannot be handed over.
        if (char* path = g_file_get_path(location)) {
            paths.emplace_back(path);
            g_free(path);
        }
        g_object_unref(location);
    }
    return paths;
}

// Each menu request makes a new TContextMenu from the local paths and turns every item it proposes
// into a Nautilus item wired to it.
GList* getFileItems(NautilusMenuProvider*, GList* files) {
    try {
        const std::vector<std::string> paths = localPaths(files);
        // No local path at all means no items.
        if (paths.empty()) return nullptr;
        auto handler =
            std::make_shared<TContextMenu>(TContextMenu::Hooks{&startProgram, &showError});
        handler->initialize(&paths);
        std::optional<std::string> tip;
        // The help text becomes every item's tooltip.
        handler->getCommandString(0, sonomorph::kGcsHelpTextW, tip);
        GList* items = nullptr;
        for (const auto& item : handler->queryContextMenu(sonomorph::kCmfNormal, 0)) {
            // The caption tells the two items apart, so each gets its own item name.
            const bool folderItem = item.caption == sonomorph::kConvertFolderCaption;
            NautilusMenuItem* menuItem = nautilus_menu_item_new(
                folderItem ? "Sonomorph::ConvertFolder" : "Sonomorph::ConvertFiles",
                item.caption.c_str(), tip ? tip->c_str() : nullptr, "sonomorph");
            // Each item holds its own copy of the shared handler, freed by releaseHandler when the
            // connection goes.
            g_signal_connect_data(menuItem, "activate", G_CALLBACK(&activate),
                                  new HandlerRef(handler), &releaseHandler, GConnectFlags(0));
            items = g_list_append(items, menuItem);
        }
        return items;
    } catch (...) {
        return nullptr;
    }
}

// Points the menu-provider interface at getFileItems.
void providerInterfaceInit(gpointer iface, gpointer) {
    auto* menu = static_cast<NautilusMenuProviderInterface*>(iface);
    menu->get_file_items = &getFileItems;
}

void providerClassInit(gpointer, gpointer) {}
void providerInit(GTypeInstance*, gpointer) {}

}  // namespace

extern "C" {

// Registers the provider type with the module, then declares that it implements the menu-provider
// interface.
G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    const GTypeInfo info{sizeof(SonomorphMenuProviderClass),
                         nullptr,
                         nullptr,
                         &providerClassInit,
                         nullptr,
                         nullptr,
                         sizeof(SonomorphMenuProvider),
                         0,
                         &providerInit,
                         nullptr};
    gProviderType = g_type_module_register_type(module, G_TYPE_OBJECT, "SonomorphMenuProvider",
                                                &info, GTypeFlags(0));
    const GInterfaceInfo menuInfo{&providerInterfaceInit, nullptr, nullptr};
    g_type_module_add_interface(module, gProviderType, NAUTILUS_TYPE_MENU_PROVIDER, &menuInfo);
}

G_MODULE_EXPORT void nautilus_module_shutdown(void) {}

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* numTypes) {
    // Static so the pointer handed out stays valid after return.
    static GType list[1];
    list[0] = gProviderType;
    *types = list;
    *numTypes = gProviderType ? 1 : 0;
}

}  // extern "C"
