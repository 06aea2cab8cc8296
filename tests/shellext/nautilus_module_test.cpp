// The built libsonomorph-nautilus.so under the real libnautilus-extension-4: loaded the way
// Nautilus loads it (a GTypeModule calling its entry points), asked for menu items on
// file objects of our own, and activated, starting a stand-in named by the settings store.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gmodule.h>
#include <gtest/gtest.h>

extern "C" {
#include <nautilus-extension.h>
}

#include <cstdlib>
#include <filesystem>

#include "shellext/context_menu.h"
#include "shellkit.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// ---- a minimal file object, as Nautilus hands them to its menu providers ----

struct TestFileInfo {
    // Keeps the GObject header first so one pointer serves as GObject, NautilusFileInfo and
    // TestFileInfo; location holds a reference owned by the object and dropped in
    // fileInfoFinalize.
    GObject parent;
    GFile* location;
};
struct TestFileInfoClass {
    GObjectClass parent;
};

// Set in fileInfoClassInit so that fileInfoFinalize can chain up to the parent's finalize.
GObjectClass* gFileInfoParent = nullptr;

// The interface functions receive the instance itself, so a reinterpret_cast reaches the location
// field.
TestFileInfo* self(NautilusFileInfo* info) { return reinterpret_cast<TestFileInfo*>(info); }

char* infoUri(NautilusFileInfo* info) { return g_file_get_uri(self(info)->location); }
char* infoName(NautilusFileInfo* info) { return g_file_get_basename(self(info)->location); }
char* infoScheme(NautilusFileInfo* info) { return g_file_get_uri_scheme(self(info)->location); }
// Returns a new reference to location, which the caller releases.
GFile* infoLocation(NautilusFileInfo* info) { return G_FILE(g_object_ref(self(info)->location)); }
GFile* infoParentLocation(NautilusFileInfo* info) {
    return g_file_get_parent(self(info)->location);
}
// A location with no parent, such as the root, gives an empty string, still newly allocated, so
// the caller can always g_free the result.
char* infoParentUri(NautilusFileInfo* info) {
    GFile* parent = g_file_get_parent(self(info)->location);
    char* uri = parent ? g_file_get_uri(parent) : g_strdup("");
    if (parent) g_object_unref(parent);
    return uri;
}
// Asks the file system on every call, so a folder named Like.mp3 reports as a directory even
// though its name ends in an audio extension.
GFileType infoFileType(NautilusFileInfo* info) {
    return g_file_query_file_type(self(info)->location, G_FILE_QUERY_INFO_NONE, nullptr);
}
gboolean infoIsDirectory(NautilusFileInfo* info) {
    return infoFileType(info) == G_FILE_TYPE_DIRECTORY;
}
// These answers never depend on the location: never gone, always writable and one fixed MIME type,
// so differences between the cases come only from name, URI and file type.
gboolean infoIsGone(NautilusFileInfo*) { return FALSE; }
char* infoMimeType(NautilusFileInfo*) { return g_strdup("application/octet-stream"); }
gboolean infoCanWrite(NautilusFileInfo*) { return TRUE; }

// Fills the NautilusFileInfo function table; the activation URI is the plain URI.
void fileInfoInterfaceInit(gpointer iface, gpointer) {
    auto* i = static_cast<NautilusFileInfoInterface*>(iface);
    i->is_gone = &infoIsGone;
    i->get_name = &infoName;
    i->get_uri = &infoUri;
    i->get_parent_uri = &infoParentUri;
    i->get_uri_scheme = &infoScheme;
    i->get_mime_type = &infoMimeType;
    i->is_directory = &infoIsDirectory;
    i->get_activation_uri = &infoUri;
    i->get_file_type = &infoFileType;
    i->get_location = &infoLocation;
    i->get_parent_location = &infoParentLocation;
    i->can_write = &infoCanWrite;
}

// Releases location before chaining up, because the parent finalize frees the instance memory.
void fileInfoFinalize(GObject* object) {
    g_clear_object(&reinterpret_cast<TestFileInfo*>(object)->location);
    gFileInfoParent->finalize(object);
}

void fileInfoClassInit(gpointer klass, gpointer) {
    gFileInfoParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = &fileInfoFinalize;
}

// Registers the type once, through thread-safe static initialization, and attaches the interface
// so that NAUTILUS_FILE_INFO casts and type checks inside the module accept these objects.
GType testFileInfoType() {
    static const GType type = [] {
        const GType t = g_type_register_static_simple(G_TYPE_OBJECT, "SonomorphTestFileInfo",
                                                      sizeof(TestFileInfoClass), &fileInfoClassInit,
                                                      sizeof(TestFileInfo), nullptr, GTypeFlags(0));
        const GInterfaceInfo info{&fileInfoInterfaceInit, nullptr, nullptr};
        g_type_add_interface_static(t, NAUTILUS_TYPE_FILE_INFO, &info);
        return t;
    }();
    return type;
}

// Takes over the caller's reference to location without adding one, so callers pass a freshly
// created GFile and never unref it themselves.
GObject* newFileInfo(GFile* location) {
    auto* info = reinterpret_cast<TestFileInfo*>(g_object_new(testFileInfoType(), nullptr));
    info->location = location;
    return G_OBJECT(info);
}

// ---- the module, loaded the way Nautilus's own GTypeModule does ----

using InitializeFn = void (*)(GTypeModule*);
using ShutdownFn = void (*)();
using ListTypesFn = void (*)(const GType**, int*);

// A GTypeModule subclass whose library field is filled by moduleLoad.
struct TestModule {
    GTypeModule parent;
    GModule* library;
};
struct TestModuleClass {
    GTypeModuleClass parent;
};

// Runs when g_type_module_use first loads the module: it opens the built library and passes this
// GTypeModule to the initialize entry point so the extension can register its types on it. It
// returns FALSE if the library or the symbol is missing, which makes g_type_module_use fail.
gboolean moduleLoad(GTypeModule* module) {
    auto* m = reinterpret_cast<TestModule*>(module);
    m->library = g_module_open(SONOMORPH_NAUTILUS_MODULE, G_MODULE_BIND_LAZY);
    if (!m->library) return FALSE;
    gpointer initialize = nullptr;
    if (!g_module_symbol(m->library, "nautilus_module_initialize", &initialize)) return FALSE;
    reinterpret_cast<InitializeFn>(initialize)(module);
    return TRUE;
}

// Runs when the use count falls back to zero and calls the shutdown entry point if the library
// exports it.
void moduleUnload(GTypeModule* module) {
    auto* m = reinterpret_cast<TestModule*>(module);
    gpointer shutdown = nullptr;
    if (m->library && g_module_symbol(m->library, "nautilus_module_shutdown", &shutdown))
        reinterpret_cast<ShutdownFn>(shutdown)();
}

void moduleClassInit(gpointer klass, gpointer) {
    G_TYPE_MODULE_CLASS(klass)->load = &moduleLoad;
    G_TYPE_MODULE_CLASS(klass)->unload = &moduleUnload;
}

GType testModuleType() {
    static const GType type = g_type_register_static_simple(
        G_TYPE_TYPE_MODULE, "SonomorphTestModule", sizeof(TestModuleClass), &moduleClassInit,
        sizeof(TestModule), nullptr, GTypeFlags(0));
    return type;
}

/// The module, loaded once for the whole program as Nautilus keeps it.
struct LoadedModule {
    // The GTypes reported by nautilus_module_list_types, in the order the module gave them.
    TestModule* module = nullptr;
    std::vector<GType> types;
};

// Built once in a static lambda and shared by every test. When a step fails it returns early,
// leaving library null or types empty, so SetUp's assertions report the failure instead of
// crashing.
const LoadedModule& loadedModule() {
    static const LoadedModule loaded = [] {
        LoadedModule l;
        l.module = reinterpret_cast<TestModule*>(g_object_new(testModuleType(), nullptr));
        if (!g_type_module_use(G_TYPE_MODULE(l.module))) return l;
        gpointer list = nullptr;
        if (!g_module_symbol(l.module->library, "nautilus_module_list_types", &list)) return l;
        const GType* types = nullptr;
        int count = 0;
        reinterpret_cast<ListTypesFn>(list)(&types, &count);
        // Copies the array that the module owns into this vector.
        l.types.assign(types, types + count);
        return l;
    }();
    return loaded;
}

// The strings are copies, and object holds the reference from get_file_items until the next query
// or TearDown.
struct Item {
    std::string name, label, tip, icon;
    NautilusMenuItem* object;
};

class NautilusModule : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& loaded = loadedModule();
        // If the library failed to open, g_module_error explains why.
        ASSERT_NE(loaded.module->library, nullptr) << g_module_error();
        ASSERT_EQ(loaded.types.size(), 1u);
        ASSERT_TRUE(g_type_is_a(loaded.types[0], NAUTILUS_TYPE_MENU_PROVIDER));
        provider_ = NAUTILUS_MENU_PROVIDER(g_object_new(loaded.types[0], nullptr));

        ::setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
        ::setenv("SONOMORPH_STANDIN_RECORD", record_.c_str(), 1);
        // The program folder is named with a trailing slash; AProgramThatCannotStartIsReported
        // later overwrites this value with a folder that holds no program.
        test::installStandin(dir_.file("config/brindlecap/registry.reg"), dir_.file("prog"),
                             dir_.file("prog") + "/");
        // The names cover mixed-case extensions, quotes, non-ASCII text and bytes that are not
        // valid UTF-8. Each file holds "x".
        for (const char* f : {"Song.MP3", "notes.txt", "with 'blank' \"and\" quotes.flac",
                              "Ünïcödé ♪.ogg", "\xff\xfe bytes.wav"})
            test::writeFile(dir_.file("music/" + std::string(f)), "x");
        fs::create_directories(dir_.file("music/Album"));
        fs::create_directories(dir_.file("music/Like.mp3"));
        // Collects only messages in the Sonomorph domain at MESSAGE level; the activation tests
        // check this list.
        logHandler_ = g_log_set_handler("Sonomorph", G_LOG_LEVEL_MESSAGE, &collectLog, &messages_);
    }
    void TearDown() override {
        g_log_remove_handler("Sonomorph", logHandler_);
        // Releases the items before the provider that created them.
        for (auto& item : items_) g_object_unref(item.object);
        if (provider_) g_object_unref(provider_);
        ::unsetenv("SONOMORPH_STANDIN_RECORD");
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // data is the messages_ vector passed in SetUp, and each message text is copied into it.
    static void collectLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(message);
    }

    /// The provider's items for the files (paths, or URIs when they contain "://").
    std::vector<Item> query(const std::vector<std::string>& files) {
        // Drops the previous query's items first, so that items_ holds only this call's
        // references.
        for (auto& item : items_) g_object_unref(item.object);
        items_.clear();
        GList* infos = nullptr;
        for (const auto& f : files) {
            GFile* location = f.find("://") != std::string::npos ? g_file_new_for_uri(f.c_str())
                                                                 : g_file_new_for_path(f.c_str());
            infos = g_list_append(infos, newFileInfo(location));
        }
        GList* got = nautilus_menu_provider_get_file_items(provider_, infos);
        // The provider has finished with the infos, so the list and its references are released
        // here.
        g_list_free_full(infos, g_object_unref);
        for (GList* l = got; l; l = l->next) {
            auto* object = NAUTILUS_MENU_ITEM(l->data);
            char *name = nullptr, *label = nullptr, *tip = nullptr, *icon = nullptr;
            // Each property arrives as a newly allocated copy or as null; nulls become "" in the
            // Item.
            g_object_get(object, "name", &name, "label", &label, "tip", &tip, "icon", &icon,
                         nullptr);
            items_.push_back(
                {name ? name : "", label ? label : "", tip ? tip : "", icon ? icon : "", object});
            g_free(name);
            g_free(label);
            g_free(tip);
            g_free(icon);
        }
        g_list_free(got);  // the items are ours now, released in TearDown
        return items_;
    }
    std::vector<std::string> labels(const std::vector<std::string>& files) {
        std::vector<std::string> out;
        for (const auto& item : query(files)) out.push_back(item.label);
        return out;
    }
    std::string music(const std::string& name) const { return dir_.file("music/" + name); }

    /// Runs the main loop while waiting, as Nautilus would (it reaps the program).
    std::optional<test::StandinRecord> waitForStandin() {
        // Returns nullopt if the record is not there within waitForRecord's 20-second limit.
        return test::waitForRecord(record_, [] { g_main_context_iteration(nullptr, FALSE); });
    }

    TempDir dir_;
    // Declared after dir_ because its initializer uses dir_, and members are initialized in
    // declaration order.
    std::string record_ = dir_.file("record");
    NautilusMenuProvider* provider_ = nullptr;
    std::vector<Item> items_;
    std::vector<std::string> messages_;
    guint logHandler_ = 0;
};

// The context menu captions, used both as expected labels and as the expected tip.
const std::string kFiles(kConvertFilesCaption);
const std::string kFolder(kConvertFolderCaption);

// The first selected item decides the menu: an upper-case .MP3 gives the files item, a text file
// gives nothing, and a folder gives the folder item. A folder named like an audio file gives both,
// folder first.
TEST_F(NautilusModule, OffersTheItemAsTheFirstSelectedItemDecides) {
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::vector<std::string> captions;
    };
    const Case cases[] = {
        {"upper_case_mp3_first", {"Song.MP3", "notes.txt"}, {kFiles}},
        {"text_first", {"notes.txt", "Song.MP3"}, {}},
        {"folder_first", {"Album", "Song.MP3"}, {kFolder}},
        {"folder_named_like_mp3", {"Like.mp3"}, {kFolder, kFiles}},
        {"awkward_names", {"with 'blank' \"and\" quotes.flac", "Ünïcödé ♪.ogg"}, {kFiles}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> files;
        for (const auto& n : c.names) files.push_back(music(n));
        // The label lists are compared in order, so item order matters.
        EXPECT_EQ(labels(files), c.captions);
    }
    const auto both = query({music("Like.mp3")});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].name, "Sonomorph::ConvertFolder");
    EXPECT_EQ(both[1].name, "Sonomorph::ConvertFiles");
    for (const auto& item : both) {
        EXPECT_EQ(item.tip, kFiles);
        EXPECT_EQ(item.icon, "sonomorph");
    }
    // Places without a local path cannot be handed over and are left out.
    EXPECT_THAT(labels({"sftp://example.invalid/song.mp3"}), ::testing::IsEmpty());
    // The remote item is dropped, and the local Song.MP3 then decides, giving the files item.
    EXPECT_EQ(labels({"sftp://example.invalid/song.mp3", music("Song.MP3")}),
              std::vector<std::string>{kFiles});
    // The folder's background is not a selection: nothing there.
    GObject* folder = newFileInfo(g_file_new_for_path(dir_.file("music").c_str()));
    EXPECT_EQ(nautilus_menu_provider_get_background_items(provider_, NAUTILUS_FILE_INFO(folder)),
              nullptr);
    g_object_unref(folder);
}

// The program is expected as prog/sonomorph followed by every selected path byte for byte, run in
// the folder that holds the selection, with no message logged.
TEST_F(NautilusModule, ActivatingStartsTheProgramWithEverySelectedItem) {
    const std::vector<std::string> selection{music("Album"), music("Song.MP3"),
                                             music("with 'blank' \"and\" quotes.flac"),
                                             music("Ünïcödé ♪.ogg"), music("\xff\xfe bytes.wav")};
    const auto got = query(selection);
    ASSERT_EQ(got.size(), 1u);
    nautilus_menu_item_activate(got[0].object);
    const auto r = waitForStandin();
    ASSERT_TRUE(r) << "the stand-in did not run";
    std::vector<std::string> expected{dir_.file("prog/sonomorph")};
    expected.insert(expected.end(), selection.begin(), selection.end());
    EXPECT_EQ(r->argv, expected);
    EXPECT_EQ(r->folder, dir_.file("music"));
    EXPECT_THAT(messages_, ::testing::IsEmpty());

    // Each activation starts a new program.
    fs::remove(record_);
    nautilus_menu_item_activate(got[0].object);
    ASSERT_TRUE(waitForStandin());
}

// With the program path set to an empty folder, starting fails. The messages are checked right
// after activation without pumping the loop, so the failure must be logged during activation
// itself, and no record may appear.
TEST_F(NautilusModule, AProgramThatCannotStartIsReported) {
    test::installStandin(dir_.file("config/brindlecap/registry.reg"), dir_.file("prog"),
                         dir_.file("empty") + "/");
    const auto got = query({music("Song.MP3")});
    ASSERT_EQ(got.size(), 1u);
    nautilus_menu_item_activate(got[0].object);
    EXPECT_THAT(messages_, ::testing::ElementsAre("Error: Error executing Sonomorph."));
    EXPECT_FALSE(fs::exists(record_));
}

// The three entry points must resolve, while a C++ symbol of the module's own code must not be
// found.
TEST_F(NautilusModule, ExportsOnlyTheModuleEntryPoints) {
    const auto& loaded = loadedModule();
    gpointer symbol = nullptr;
    for (const char* name :
         {"nautilus_module_initialize", "nautilus_module_shutdown", "nautilus_module_list_types"})
        EXPECT_TRUE(g_module_symbol(loaded.module->library, name, &symbol)) << name;
    // The handler and the settings store stay inside, clear of Nautilus's own symbols.
    EXPECT_FALSE(g_module_symbol(loaded.module->library, "_ZN9sonomorph16installedProgramB5cxx11Ev",
                                 &symbol));
}

}  // namespace
}  // namespace sonomorph
