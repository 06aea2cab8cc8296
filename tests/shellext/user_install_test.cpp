// Where the file-manager integration lands: `cmake --install` into a scratch prefix and
// `sonomorph-cli shell install|uninstall` for one user, checked with desktop-file-validate,
// the shared MIME database (through GIO) and GIO's own launcher.
#include "shellext/user_install.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shellext/context_menu.h"
#include "shellkit.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::TempDir;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The value of `key` in the [Desktop Entry] group.
std::string entryValue(const std::string& file, const std::string& key) {
    std::istringstream in(readText(file));
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
        if (inEntry && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

std::set<std::string> mimeTypes(const std::string& file) {
    std::set<std::string> types;
    std::istringstream in(entryValue(file, "MimeType"));
    std::string type;
    while (std::getline(in, type, ';'))
        if (!type.empty()) types.insert(type);
    return types;
}

std::string pkgConfigVariable(const std::string& name) {
    auto r = run({"pkg-config", "--variable=" + name, "libnautilus-extension-4"});
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
    return r.out;
}

/// The type GIO gives a file of that name, from the name alone when `data` is empty.
std::string guessedMimeType(const std::string& name, const std::string& data) {
    gboolean uncertain = FALSE;
    char* type = g_content_type_guess(
        name.c_str(), data.empty() ? nullptr : reinterpret_cast<const guchar*>(data.data()),
        data.size(), &uncertain);
    char* mime = g_content_type_get_mime_type(type);
    std::string out = mime ? mime : "";
    g_free(mime);
    g_free(type);
    return out;
}

TEST(Install, CmakeInstallPlacesEveryFileWhereItsFileManagerLooks) {
    TempDir prefix;
    const auto r = run(
        {SONOMORPH_CMAKE, "--install", SONOMORPH_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    // The module goes to the folder pkg-config names, taken below the prefix.
    const std::string extensionDir = pkgConfigVariable("extensiondir");
    const std::string pkgPrefix = pkgConfigVariable("prefix");
    ASSERT_EQ(extensionDir.rfind(pkgPrefix + "/", 0), 0u) << extensionDir;
    const std::string module =
        prefix.file(extensionDir.substr(pkgPrefix.size() + 1) + "/libsonomorph-nautilus.so");
    EXPECT_TRUE(fs::is_regular_file(module)) << module;
    EXPECT_EQ(extensionDir.substr(pkgPrefix.size() + 1), SONOMORPH_NAUTILUS_EXTENSION_DIR);

    const std::string share = prefix.file("share");
    std::vector<std::string> expected{
        prefix.file("bin/sonomorph-cli"),
        share + "/applications/io.github.sonomorph.Sonomorph.desktop",
        share + "/kio/servicemenus/sonomorph-convert-audio.desktop",
        share + "/kio/servicemenus/sonomorph-convert-folder.desktop",
        share + "/mime/packages/sonomorph.xml",
    };
    // What a Linux program brings beside its programs: manual pages, completion, the
    // decoder component the readers start, Debian's documentation files.
    for (const std::string f :
         {"/man/man1/sonomorph-cli.1.gz", "/man/man1/sonomorph.1.gz",
          "/man/man1/sonomorph-aacdec.1.gz", "/bash-completion/completions/sonomorph-cli",
          "/zsh/vendor-completions/_sonomorph-cli", "/doc/sonomorph/copyright",
          "/doc/sonomorph/changelog.gz"})
        expected.push_back(share + f);
    expected.push_back(prefix.file("bin/sonomorph-aacdec"));
    if (SONOMORPH_GUI_BUILT) {
        expected.push_back(prefix.file("bin/sonomorph"));
        expected.push_back(share + "/icons/hicolor/scalable/apps/sonomorph.svg");
        expected.push_back(share + "/metainfo/io.github.sonomorph.Sonomorph.metainfo.xml");
        expected.push_back(share + "/sonomorph/help/index.html");
    }
    for (const auto& f : expected) EXPECT_TRUE(fs::is_regular_file(f)) << f;
    if (SONOMORPH_GUI_BUILT) {
        // Each fixed-size icon is a PNG of its folder's size.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const std::string dim = std::to_string(size) + "x" + std::to_string(size);
            const std::string png = share + "/icons/hicolor/" + dim + "/apps/sonomorph.png";
            const auto p = run({"ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,width,height", "-of", "csv=p=0", png});
            EXPECT_EQ(p.out, "png," + std::to_string(size) + "," + std::to_string(size) + "\n")
                << png << p.err;
        }
    }

    const std::string app = share + "/applications/io.github.sonomorph.Sonomorph.desktop";
    const std::string audioMenu = share + "/kio/servicemenus/sonomorph-convert-audio.desktop";
    const std::string folderMenu = share + "/kio/servicemenus/sonomorph-convert-folder.desktop";
    for (const auto& f : {app, audioMenu, folderMenu}) {
        const auto v = run({"desktop-file-validate", f});
        EXPECT_EQ(v.exitCode, 0) << f << "\n" << v.out << v.err;
        EXPECT_EQ(v.out + v.err, "") << f;  // not even a hint
    }
    // Each service menu offers its one command, under the captions of the context menu.
    EXPECT_EQ(entryValue(audioMenu, "Actions"), "convertAudioFiles;");
    EXPECT_NE(readText(audioMenu).find("\nName=Convert Audio Files To...\n"), std::string::npos);
    EXPECT_NE(readText(folderMenu).find("\nName=Convert this folder's Audio Files To...\n"),
              std::string::npos);
    EXPECT_EQ(mimeTypes(folderMenu), std::set<std::string>{"inode/directory"});

    // Every extension of the menu has a type of its own in the shared MIME database once
    // our package is in, and the program's entry and the audio menu name that type.
    const auto m = run({"update-mime-database", share + "/mime"});
    ASSERT_EQ(m.exitCode, 0) << m.err;
    ::setenv("XDG_DATA_HOME", share.c_str(), 1);
    const auto appTypes = mimeTypes(app);
    const auto menuTypes = mimeTypes(audioMenu);
    EXPECT_TRUE(appTypes.count("inode/directory"));
    for (const auto ext : kAudioExtensions) {
        // ".iff" names pictures as well; the content tells the sound apart.
        const std::string head = ext == ".iff" ? std::string(
                                                     "FORM\0\0\0\x04"
                                                     "8SVX",
                                                     12)
                                               : "";
        const std::string type = guessedMimeType("x" + std::string(ext), head);
        SCOPED_TRACE(std::string(ext) + " is " + type);
        EXPECT_NE(type, "application/octet-stream");
        EXPECT_TRUE(appTypes.count(type));
        EXPECT_TRUE(menuTypes.count(type));
    }
    // Real files, their content sniffed as a file manager does.
    int sniffed = 0;
    for (const auto& folder : fs::directory_iterator(test::testdata(""))) {
        if (!folder.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(folder.path())) {
            std::string ext = file.path().extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) ==
                kAudioExtensions.end())
                continue;
            std::string head = readText(file.path().string()).substr(0, 4096);
            const std::string type = guessedMimeType(file.path().filename().string(), head);
            // Empty files, and one Ogg file that carries a video stream.
            if (type == "application/x-zerosize" || type == "video/x-theora+ogg") continue;
            EXPECT_TRUE(appTypes.count(type)) << file.path() << " is " << type;
            ++sniffed;
        }
    }
    EXPECT_GT(sniffed, 50);
    ::unsetenv("XDG_DATA_HOME");
}

TEST(ExecArgument, QuotesAsTheDesktopEntryRulesSay) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/sonomorph", "/usr/bin/sonomorph"},
        {"/opt/my app/sonomorph", "\"/opt/my app/sonomorph\""},
        {"/o/$HOME/`x`/\"q\"/sonomorph", "\"/o/\\\\$HOME/\\\\`x\\\\`/\\\\\"q\\\\\"/sonomorph\""},
        {"/o/back\\slash/s", "\"/o/back\\\\\\\\slash/s\""},
        {"/o/100%/s", "/o/100%%/s"},
        {"/o/Ünïcödé/s", "/o/Ünïcödé/s"},
        {"/o/line\nbreak/s", ""},
    };
    for (const auto& [arg, value] : cases) EXPECT_EQ(execArgument(arg), value) << arg;
}

class ShellCommand : public ::testing::Test {
  protected:
    test::CommandResult cli(const std::string& program, const std::string& verb) {
        return run({program, "shell", verb},
                   {"XDG_DATA_HOME=" + data_.path().string(), "HOME=" + data_.path().string()});
    }
    TempDir data_, programs_;
};

TEST_F(ShellCommand, InstallsForTheUserAndUninstallsOnlyWhatItWrote) {
    // The programs in a folder whose name needs every kind of quoting. (A "%" would be
    // written right, but GLib looks for the program under its escaped name.)
    const std::string folder = programs_.file("my $dir `x` \"q\" \\ 'y'");
    fs::create_directories(folder);
    fs::copy_file(test::program("sonomorph-cli"), folder + "/sonomorph-cli");
    fs::copy_file(SONOMORPH_STANDIN, folder + "/sonomorph");

    const auto r = cli(folder + "/sonomorph-cli", "install");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string share = data_.path().string();
    const std::string audioMenu = share + "/kio/servicemenus/sonomorph-convert-audio.desktop";
    const std::string folderMenu = share + "/kio/servicemenus/sonomorph-convert-folder.desktop";
    const std::string app = share + "/applications/io.github.sonomorph.Sonomorph.desktop";
    for (const auto& f : {audioMenu, folderMenu, app, share + "/mime/packages/sonomorph.xml",
                          share + "/icons/hicolor/scalable/apps/sonomorph.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(f)) << f;
        EXPECT_NE(r.out.find("wrote " + f + "\n"), std::string::npos) << r.out;
    }
    // KDE trusts a user's service menus only when they are executable.
    for (const auto& f : {audioMenu, folderMenu}) {
        struct stat sb {};
        ASSERT_EQ(::stat(f.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0755u) << f;
    }
    for (const auto& f : {audioMenu, folderMenu, app}) {
        const auto v = run({"desktop-file-validate", f});
        EXPECT_EQ(v.exitCode, 0) << f << "\n" << v.out << v.err;
    }
    EXPECT_TRUE(fs::exists(share + "/mime/mime.cache"));  // the user's MIME database is rebuilt

    // GIO's own launcher reads the Exec line back and starts the program with the files.
    const std::string record = programs_.file("record");
    ::setenv("SONOMORPH_STANDIN_RECORD", record.c_str(), 1);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(audioMenu.c_str());
    ASSERT_NE(info, nullptr);
    const std::string song = programs_.file("a song 'x'.mp3");
    test::writeFile(song, "x");
    GFile* file = g_file_new_for_path(song.c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), files, nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_list_free_full(files, g_object_unref);
    g_object_unref(info);
    const auto launched =
        test::waitForRecord(record, [] { g_main_context_iteration(nullptr, FALSE); });
    ::unsetenv("SONOMORPH_STANDIN_RECORD");
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->argv, (std::vector<std::string>{folder + "/sonomorph", song}));

    // A user's own entry under the same name is not ours to remove.
    test::writeFile(app, "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
    const auto u = cli(folder + "/sonomorph-cli", "uninstall");
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_FALSE(fs::exists(audioMenu));
    EXPECT_FALSE(fs::exists(folderMenu));
    EXPECT_FALSE(fs::exists(share + "/mime/packages/sonomorph.xml"));
    EXPECT_TRUE(fs::exists(app));
    EXPECT_NE(u.out.find("removed " + audioMenu + "\n"), std::string::npos) << u.out;
    EXPECT_EQ(u.out.find(app), std::string::npos) << u.out;

    const auto bad = cli(folder + "/sonomorph-cli", "register");
    EXPECT_EQ(bad.exitCode, 2);
}

}  // namespace
}  // namespace sonomorph
