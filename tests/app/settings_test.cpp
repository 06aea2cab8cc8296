// The settings dialog: every control writes its field at once and shows it again on the
// next start; the AMR and WMA lists that depend on another list; the main window's ways
// into the dialog.

#include "app/settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QUrl>

#include "app/main_form.h"
#include "app/project_links.h"
#include "dialogs_support.h"
#include "platform/config.h"

namespace sonomorph {
namespace {

using test::GuiTest;

/// The dialog on its own, and with the main window around it.
class SettingsForm : public GuiTest {};
// The two fixtures differ only by name, grouping tests of the dialog alone and tests through the
// main window.
class MainWindowSettings : public GuiTest {};

/// Text of every stored field, by name.
std::map<std::string, std::string> snapshot(const TConfig& config) {
    // Maps every field listed by configFields to its text. Two snapshots compare equal only if no
    // stored field changed, which is how the tests prove a control touched nothing else.
    std::map<std::string, std::string> values;
    for (const auto& field : configFields())
        values[std::string(field.name)] = configValue(config, field.name);
    return values;
}

/// The settings page (by object name) a control sits on.
QString pageOf(const QWidget* control, const QStackedWidget* pages) {
    // Climbs the parent chain until it reaches the widget whose parent is the page stack, and
    // returns that page's object name; returns an empty string for a control on no page.
    for (const QWidget* w = control; w; w = w->parentWidget())
        if (w->parentWidget() == pages) return w->objectName();
    return {};
}

template <typename T>
T* control(const Tsettingsform& form, const char* name) {
    // Looks the control up by object name through all descendants; gives nullptr when the name is
    // missing or the widget is of another type.
    return form.findChild<T*>(QLatin1String(name));
}

/// Stands in for the desktop's browser and mail program.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    // QDesktopServices calls the handler slot by its name "open", so it must be a real slot. That
    // needs Q_OBJECT, and the moc include at the end of the file.
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls << url; }
};

/// A made-up codec enumeration for the WMA page: formats "<codec> <n>".
const QStringList kCodecs{QStringLiteral("Codec A"), QStringLiteral("Codec B")};
// Codec 0 has four formats and codec 1 has two, for example fakeFormats(1) = {"Codec B 1", "Codec
// B 2"}; any other index gives an empty list.
QStringList fakeFormats(int codec) {
    if (codec < 0 || codec >= kCodecs.size()) return {};
    const int count = codec == 0 ? 4 : 2;
    QStringList formats;
    for (int n = 1; n <= count; ++n) formats << QStringLiteral("%1 %2").arg(kCodecs[codec]).arg(n);
    return formats;
}

// ---------------------------------------------------------------------------------------
// Every control: what the user does, the field it must change, and nothing else.

enum class Act { Pick, Toggle, Slide, Number };

// One case per control. pick is used only by Pick. slide holds the value for both Slide and
// Number. start seeds fields before the dialog is made. expected lists every field the action must
// change, with its stored text.
struct ControlCase {
    const char* control;
    const char* page;
    Act act;
    const char* pick;                                           // Pick: the item's text
    int slide;                                                  // Slide: the position
    std::vector<std::pair<const char*, const char*>> start;     // fields set beforehand
    std::vector<std::pair<const char*, const char*>> expected;  // fields that must change
};

// Lets gtest print a failing case by its control name.
std::ostream& operator<<(std::ostream& os, const ControlCase& c) { return os << c.control; }

class EveryControl : public GuiTest, public ::testing::WithParamInterface<ControlCase> {};

// Seeds the record, builds the dialog, fills the WMA lists, takes a snapshot, acts on the control
// once as a user would, then checks the changed fields, that nothing else changed, and that a
// fresh dialog shows the choice.
TEST_P(EveryControl, WritesItsFieldAtOnceAndShowsItOnTheNextDialog) {
    const ControlCase& c = GetParam();
    TConfig config;
    // ASSERT, so a misspelt field name stops the case instead of leaving the seed unset.
    for (const auto& [name, value] : c.start) ASSERT_TRUE(setConfigValue(config, name, value));

    Tsettingsform form(config, QStringLiteral("1.2.3"));
    // Filling happens before the snapshot: filling can itself move the WMA fields into range, and
    // that must not count as the control's change.
    form.fillwma(kCodecs, &fakeFormats);
    const auto before = snapshot(config);

    auto* widget = control<QWidget>(form, c.control);
    ASSERT_NE(widget, nullptr) << c.control;
    // Each control must sit on the page the case names, so moving a control to another page fails
    // here.
    EXPECT_EQ(pageOf(widget, form.pages()), QLatin1String(c.page));
    switch (c.act) {
        case Act::Pick: {
            auto* box = qobject_cast<QComboBox*>(widget);
            ASSERT_NE(box, nullptr);
            // findText needs the exact item text, leading spaces included; -1 means no such item.
            const int index = box->findText(QString::fromUtf8(c.pick));
            ASSERT_GE(index, 0) << "no item \"" << c.pick << "\"";
            box->setCurrentIndex(index);
            break;
        }
        case Act::Toggle: {
            auto* box = qobject_cast<QCheckBox*>(widget);
            ASSERT_NE(box, nullptr);
            // click() toggles and emits as a user would. The expected value is the opposite of the
            // fresh record's, for example askoverwrite goes to "0".
            box->click();
            break;
        }
        case Act::Slide: {
            auto* slider = qobject_cast<QSlider*>(widget);
            ASSERT_NE(slider, nullptr);
            slider->setValue(c.slide);
            break;
        }
        case Act::Number: {
            auto* box = qobject_cast<QSpinBox*>(widget);
            ASSERT_NE(box, nullptr);
            box->setValue(c.slide);
            break;
        }
    }

    // Each expected field is checked, then reset to its earlier text, so any difference left in
    // the maps is a change the control should not have made. before.at throws on a name that is no
    // field.
    auto after = snapshot(config);
    for (const auto& [name, value] : c.expected) {
        EXPECT_EQ(after[name], value) << name;
        after[name] = before.at(name);
    }
    EXPECT_EQ(after, before) << "other fields changed too";

    // A dialog made from the record shows what the user chose.
    Tsettingsform next(config, QStringLiteral("1.2.3"));
    next.fillwma(kCodecs, &fakeFormats);
    auto* shown = control<QWidget>(next, c.control);
    switch (c.act) {
        case Act::Pick:
            EXPECT_EQ(qobject_cast<QComboBox*>(shown)->currentText(), QString::fromUtf8(c.pick));
            break;
        case Act::Toggle:
            // A toggle is compared with the first dialog's final state, since the case gives no
            // value for it.
            EXPECT_EQ(qobject_cast<QCheckBox*>(shown)->isChecked(),
                      qobject_cast<QCheckBox*>(widget)->isChecked());
            break;
        case Act::Slide:
            EXPECT_EQ(qobject_cast<QSlider*>(shown)->value(), c.slide);
            break;
        case Act::Number:
            EXPECT_EQ(qobject_cast<QSpinBox*>(shown)->value(), c.slide);
            break;
    }
}

// Picked texts are stored as list positions: in mp3srate's list, "Same As Original" is 0, 48000 is
// 1, 44100 is 2, 32000 is 3, so "22050" is 4. "64" is the tenth mp3 bitrate, so 9 is stored. Some
// control names differ from their fields: flacrate writes flacsamplerate, and flacsubset writes
// flacnonsubset.
INSTANTIATE_TEST_SUITE_P(
    SettingsDialog, EveryControl,
    ::testing::Values(
        ControlCase{"openfolder", "general", Act::Toggle, "", 0, {}, {{"openfolder", "1"}}},
        ControlCase{"recurse", "general", Act::Toggle, "", 0, {}, {{"recurse", "1"}}},
        ControlCase{"askoverwrite", "general", Act::Toggle, "", 0, {}, {{"askoverwrite", "0"}}},
        ControlCase{"tags", "general", Act::Toggle, "", 0, {}, {{"tags", "0"}}},
        ControlCase{"tagsall", "general", Act::Toggle, "", 0, {}, {{"tagsall", "0"}}},
        ControlCase{"coverart", "general", Act::Toggle, "", 0, {}, {{"coverart", "0"}}},
        ControlCase{"retaindate", "general", Act::Toggle, "", 0, {}, {{"retaindate", "1"}}},
        ControlCase{"verify", "general", Act::Toggle, "", 0, {}, {{"verify", "1"}}},
        ControlCase{"skipuptodate", "general", Act::Toggle, "", 0, {}, {{"skipuptodate", "1"}}},
        ControlCase{"downmix", "general", Act::Toggle, "", 0, {}, {{"downmix", "1"}}},
        ControlCase{"replaygain",
                    "general",
                    Act::Pick,
                    "Track and album gain (one folder, one album)",
                    0,
                    {},
                    {{"replaygain", "2"}}},
        ControlCase{"normalize", "general", Act::Toggle, "", 0, {}, {{"normalize", "1"}}},
        ControlCase{"safenames", "general", Act::Toggle, "", 0, {}, {{"safenames", "1"}}},
        ControlCase{"mp3srate", "mp3", Act::Pick, "22050", 0, {}, {{"mp3srate", "4"}}},
        ControlCase{"mp3mode", "mp3", Act::Pick, "Joint Stereo", 0, {}, {{"mp3mode", "2"}}},
        ControlCase{"mp3bitrate", "mp3", Act::Pick, "64", 0, {}, {{"mp3bitrate", "9"}}},
        ControlCase{"mp3private", "mp3", Act::Toggle, "", 0, {}, {{"mp3private", "1"}}},
        ControlCase{"mp3original", "mp3", Act::Toggle, "", 0, {}, {{"mp3original", "1"}}},
        ControlCase{"mp3copyright", "mp3", Act::Toggle, "", 0, {}, {{"mp3copyright", "1"}}},
        ControlCase{"mp3crc", "mp3", Act::Toggle, "", 0, {}, {{"mp3crc", "1"}}},
        ControlCase{"mp3vbr", "mp3", Act::Toggle, "", 0, {}, {{"mp3vbr", "1"}}},
        // Another codec brings its own formats; its first one is chosen and stored.
        ControlCase{"wmacodec",
                    "wma",
                    Act::Pick,
                    "Codec B",
                    0,
                    {{"wmaformat", "3"}},
                    {{"wmacodec", "1"}, {"wmaformat", "0"}}},
        ControlCase{"wmaformat", "wma", Act::Pick, "Codec A 3", 0, {}, {{"wmaformat", "2"}}},
        ControlCase{"oggsrate", "ogg", Act::Pick, "8000", 0, {}, {{"oggsrate", "7"}}},
        ControlCase{"oggmode", "ogg", Act::Pick, "Mono", 0, {}, {{"oggmode", "2"}}},
        ControlCase{"oggquality", "ogg", Act::Slide, "", 9, {}, {{"oggquality", "9"}}},
        ControlCase{"wavsrate", "wav", Act::Pick, "96000", 0, {}, {{"wavsrate", "1"}}},
        ControlCase{"wavmode", "wav", Act::Pick, "Stereo", 0, {}, {{"wavmode", "1"}}},
        ControlCase{"wavbps", "wav", Act::Pick, "32 bit IEEE float", 0, {}, {{"wavbps", "5"}}},
        // A new rate brings its own bitrate list, and the first bitrate of it.
        ControlCase{"amrsamplerate",
                    "amr",
                    Act::Pick,
                    "8000",
                    0,
                    {{"amrsamplerate", "0"}, {"amrbitrate", "5"}},
                    {{"amrsamplerate", "1"}, {"amrbitrate", "0"}}},
        ControlCase{"amrbitrate", "amr", Act::Pick, " 7.40", 0, {}, {{"amrbitrate", "3"}}},
        ControlCase{"flacrate", "flac", Act::Pick, "44100", 0, {}, {{"flacsamplerate", "3"}}},
        ControlCase{"flacmode", "flac", Act::Pick, "Mono", 0, {}, {{"flacmode", "2"}}},
        ControlCase{"flaclevel", "flac", Act::Slide, "", 8, {}, {{"flaccompression", "8"}}},
        ControlCase{"flacsubset", "flac", Act::Toggle, "", 0, {}, {{"flacnonsubset", "1"}}},
        ControlCase{"aperate", "ape", Act::Pick, "11025", 0, {}, {{"apesamplerate", "7"}}},
        ControlCase{"apemode", "ape", Act::Pick, "Stereo", 0, {}, {{"apemode", "1"}}},
        ControlCase{"apelevel", "ape", Act::Slide, "", 5, {}, {{"apecompression", "5"}}},
        ControlCase{"aacrate", "aac", Act::Pick, "48000", 0, {}, {{"aacsamplerate", "1"}}},
        ControlCase{"aacmode", "aac", Act::Pick, "Mono", 0, {}, {{"aacmode", "2"}}},
        ControlCase{"aacbitrate", "aac", Act::Pick, "44", 0, {}, {{"aacbitrate", "11"}}},
        ControlCase{"opusbitrate", "opus", Act::Number, "", 510, {}, {{"opusbitrate", "510"}}},
        ControlCase{
            "opusmode", "opus", Act::Pick, "Constant bitrate (CBR)", 0, {}, {{"opusmode", "2"}}},
        ControlCase{"opusapplication",
                    "opus",
                    Act::Pick,
                    "VoIP (speech)",
                    0,
                    {},
                    {{"opusapplication", "1"}}},
        ControlCase{"opuscomplexity", "opus", Act::Slide, "", 3, {}, {{"opuscomplexity", "3"}}}),
    [](const ::testing::TestParamInfo<ControlCase>& info) {
        // The control name becomes the test name, so each control appears in only one case.
        return std::string(info.param.control);
    });

// ---------------------------------------------------------------------------------------
// The lists' items, in the order whose positions the encoders read.

struct ItemsCase {
    const char* control;
    QStringList items;
};

std::ostream& operator<<(std::ostream& os, const ItemsCase& c) { return os << c.control; }

class ListItems : public GuiTest, public ::testing::WithParamInterface<ItemsCase> {};

// Each list must be non-editable and hold exactly these texts in this order, since a choice is
// stored as its position.
TEST_P(ListItems, AreTheFixedTextsInOrder) {
    TConfig config;
    // An empty version string; only the About page shows it.
    Tsettingsform form(config, QString());
    auto* box = control<QComboBox>(form, GetParam().control);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEditable());
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    EXPECT_EQ(items, GetParam().items);
}

// kRatesB puts 96000 at position 1 and shifts the rest, so 44100 is stored as 2 in a kRatesA list
// but as 3 in a kRatesB list.
const QStringList kRatesA{
    "Same As Original", "48000", "44100", "32000", "22050", "16000", "11025", "8000"};
const QStringList kRatesB{
    "Same As Original", "96000", "48000", "44100", "32000", "22050", "16000", "11025", "8000"};
const QStringList kModes{"Same As Original", "Stereo", "Mono"};

// AMR bitrate texts keep a leading space below 10, so " 7.40" must be picked with that space.
INSTANTIATE_TEST_SUITE_P(
    SettingsDialog, ListItems,
    ::testing::Values(
        ItemsCase{"mp3srate", kRatesA},
        ItemsCase{"mp3mode",
                  {"Same As Original", "Stereo", "Joint Stereo", "Dual Channel", "Mono"}},
        ItemsCase{"mp3bitrate",
                  {"320", "256", "224", "192", "160", "128", "112", "96", "80", "64", "56", "48",
                   "40", "32", "16"}},
        ItemsCase{"oggsrate", kRatesA}, ItemsCase{"oggmode", kModes},
        ItemsCase{"wavsrate", kRatesB}, ItemsCase{"wavmode", kModes},
        ItemsCase{"wavbps",
                  {"Same As Original", "8 bit Integer", "16 bit integer", "24 bit integer",
                   "32 bit integer", "32 bit IEEE float"}},
        ItemsCase{"amrsamplerate", {"16000", "8000"}},
        // The default rate is 8000 Hz: the narrow-band list.
        ItemsCase{"amrbitrate",
                  {"12.20", "10.20", " 7.95", " 7.40", " 6.70", " 5.90", " 5.15", " 4.75"}},
        ItemsCase{"flacrate", kRatesB}, ItemsCase{"flacmode", kModes},
        ItemsCase{"aperate", kRatesB}, ItemsCase{"apemode", kModes}, ItemsCase{"aacrate", kRatesA},
        ItemsCase{"aacmode", kModes},
        ItemsCase{"aacbitrate",
                  {"320", "256", "192", "160", "128", "112", "96", "80", "64", "56", "48", "44",
                   "32", "16", "12"}},
        ItemsCase{"opusmode",
                  {"Variable bitrate (VBR)", "Constrained VBR", "Constant bitrate (CBR)"}},
        ItemsCase{"opusapplication", {"Audio (music)", "VoIP (speech)", "Low delay"}}),
    [](const ::testing::TestParamInfo<ItemsCase>& info) {
        return std::string(info.param.control);
    });

// ---------------------------------------------------------------------------------------
// AMR: the bitrate list belongs to the rate.

struct AmrCase {
    // startRate and startBitrate are the saved positions. items is the list expected after picking
    // the other rate, and bitsPerSecond the table value for its first entry.
    int startRate;
    int startBitrate;
    const char* pick;
    QStringList items;
    int32_t bitsPerSecond;  // what the next conversion uses
};

std::ostream& operator<<(std::ostream& os, const AmrCase& c) {
    return os << "rate " << c.startRate << " to " << c.pick;
}

class AmrRateSwitch : public GuiTest, public ::testing::WithParamInterface<AmrCase> {};

// Switching the AMR rate must refill the bitrate list for that rate, choose and store its first
// entry, and store the new rate's position.
TEST_P(AmrRateSwitch, RefillsTheBitratesAndChoosesTheFirst) {
    const AmrCase& c = GetParam();
    TConfig config;
    config.amrsamplerate = c.startRate;
    config.amrbitrate = c.startBitrate;
    Tsettingsform form(config, QString());
    auto* rate = control<QComboBox>(form, "amrsamplerate");
    auto* bitrate = control<QComboBox>(form, "amrbitrate");
    // Each case starts on a bitrate the other rate's list handles differently, so a list left
    // unrefilled would show.
    ASSERT_EQ(bitrate->currentIndex(), c.startBitrate) << "the saved bitrate is shown at start";

    rate->setCurrentIndex(rate->findText(QLatin1String(c.pick)));

    QStringList items;
    for (int i = 0; i < bitrate->count(); ++i) items << bitrate->itemText(i);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(bitrate->currentText(), c.items.first());
    // Rate positions follow the list {"16000", "8000"}: 0 is 16000 and 1 is 8000.
    EXPECT_EQ(config.amrsamplerate, rate->currentIndex());
    EXPECT_EQ(config.amrbitrate, 0);
    // Position 0 reads the wide-band table and 1 the narrow-band one. The first entries, 12200 and
    // 23850, match the texts "12.20" and "23.85".
    const auto& rates = config.amrsamplerate == 0
                            ? std::vector<int32_t>(kAMRWBBitrates.begin(), kAMRWBBitrates.end())
                            : std::vector<int32_t>(kAMRNBBitrates.begin(), kAMRNBBitrates.end());
    // at() throws if the stored bitrate were past the end of the table.
    EXPECT_EQ(rates.at(static_cast<std::size_t>(config.amrbitrate)), c.bitsPerSecond);
}

INSTANTIATE_TEST_SUITE_P(SettingsDialog, AmrRateSwitch,
                         ::testing::Values(AmrCase{0,
                                                   5,
                                                   "8000",
                                                   {"12.20", "10.20", " 7.95", " 7.40", " 6.70",
                                                    " 5.90", " 5.15", " 4.75"},
                                                   12200},
                                           AmrCase{1,
                                                   7,
                                                   "16000",
                                                   {"23.85", "23.05", "19.85", "18.25", "15.85",
                                                    "14.25", "12.65", " 8.85", " 6.60"},
                                                   23850}));

// ---------------------------------------------------------------------------------------
// Sliders: their ranges, and positions stored unchanged.

struct SliderCase {
    const char* control;
    const char* field;
    int min;
    int max;
};

std::ostream& operator<<(std::ostream& os, const SliderCase& c) { return os << c.control; }

class SliderRange : public GuiTest, public ::testing::WithParamInterface<SliderCase> {};

// Every position from max down to min is stored as its decimal text. One step past either end is
// then tried; the slider keeps to its range, so the stored value stays at max or min.
TEST_P(SliderRange, StoresEveryPositionOfItsRangeAndNothingBeyond) {
    const SliderCase& c = GetParam();
    TConfig config;
    Tsettingsform form(config, QString());
    auto* slider = control<QSlider>(form, c.control);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), c.min);
    EXPECT_EQ(slider->maximum(), c.max);
    for (int position = c.max; position >= c.min; --position) {
        slider->setValue(position);
        EXPECT_EQ(configValue(config, c.field), std::to_string(position));
    }
    // Going to the maximum and then one step further must not store max + 1.
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(configValue(config, c.field), std::to_string(c.max));
    slider->triggerAction(QAbstractSlider::SliderToMinimum);
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(configValue(config, c.field), std::to_string(c.min));
}

// The APE level starts at 1, unlike the other two.
INSTANTIATE_TEST_SUITE_P(SettingsDialog, SliderRange,
                         ::testing::Values(SliderCase{"oggquality", "oggquality", 0, 10},
                                           SliderCase{"flaclevel", "flaccompression", 0, 8},
                                           SliderCase{"apelevel", "apecompression", 1, 5}),
                         [](const ::testing::TestParamInfo<SliderCase>& info) {
                             return std::string(info.param.control);
                         });

// ---------------------------------------------------------------------------------------
// Reading the record is not a change of the user.

TEST_F(SettingsForm, CreationShowsTheRecordAndWritesNothingBack) {
    struct Case {
        int32_t amrsamplerate;
        int32_t amrbitrate;
        const char* bitrateShown;
        bool flag;
        int32_t level;
    };
    // Both AMR rates: the saved bitrate is chosen after the rate's list is filled.
    for (const Case& c : {Case{0, 8, " 6.60", true, 3}, Case{1, 7, " 4.75", false, 1}}) {
        SCOPED_TRACE(c.bitrateShown);
        TConfig config;
        config.amrsamplerate = c.amrsamplerate;
        config.amrbitrate = c.amrbitrate;
        config.apecompression = c.level;
        // Gives quality 2 and 0, both inside the 0 to 10 range.
        config.oggquality = c.level - 1;
        config.wmacodec = 3;  // lists not filled yet: kept for when they are
        config.wmaformat = 4;
        config.openfolder = c.flag;
        config.tags = !c.flag;
        // 14 is the last of the fifteen mp3 bitrates, "16".
        config.mp3bitrate = 14;
        const auto before = snapshot(config);

        Tsettingsform form(config, QString());
        EXPECT_EQ(control<QComboBox>(form, "amrbitrate")->currentText(),
                  QLatin1String(c.bitrateShown));
        EXPECT_EQ(control<QComboBox>(form, "mp3bitrate")->currentText(), QStringLiteral("16"));
        EXPECT_EQ(control<QSlider>(form, "apelevel")->value(), c.level);
        EXPECT_EQ(control<QSlider>(form, "oggquality")->value(), c.level - 1);
        EXPECT_EQ(control<QCheckBox>(form, "openfolder")->isChecked(), c.flag);
        EXPECT_EQ(control<QCheckBox>(form, "tags")->isChecked(), !c.flag);
        // fillwma is not called, so both WMA lists are empty while the saved 3 and 4 stay in the
        // record.
        EXPECT_EQ(form.wmacodec()->count(), 0);
        EXPECT_EQ(form.wmaformat()->count(), 0);
        // An equal snapshot shows that setting every control from the record wrote nothing back,
        // including the WMA values no list can show yet.
        EXPECT_EQ(snapshot(config), before);
    }
}

TEST_F(SettingsForm, NamePatternIsStoredAndItsExampleFollowsEveryChange) {
    TConfig config;
    // The chosen format decides the example's extension, here .mp3.
    config.codec = kFormatMP3;
    config.namepattern = "{artist} - {title}";
    Tsettingsform form(config, QString());
    QLineEdit* pattern = form.namepattern();
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pageOf(pattern, form.pages()), QStringLiteral("general"));
    EXPECT_EQ(pattern->text(), QStringLiteral("{artist} - {title}"));
    // Made-up tags until the main window names an entry.
    EXPECT_EQ(form.nameexample()->text(), QStringLiteral("Example: Artist - Title.mp3"));

    // The tags carry a "?" and a "/" for safe names to replace. Track "4/10" gives 04 under
    // {tracknumber:02}. The source path gives folder "rips" and filename "04".
    TagFrame tags;
    tags.title = "What?";
    tags.artist = "AC/DC";
    tags.track = "4/10";
    tags.fields.add("ALBUMARTIST", "Various");
    form.setnameexample("/music/rips/04.flac", tags);
    struct Step {
        const char* pattern;
        bool safe;
        const char* shown;
        const char* stored;
    };
    // A "/" in the pattern separates folders and is kept, while the "/" inside "AC/DC" becomes "_"
    // once safe names are on. stored nullptr means the text as typed is stored, even the unclosed
    // "{artist". The empty pattern stores "" and shows its own message.
    const Step steps[] = {
        {"{albumartist}/{tracknumber:02} {title}", false, "Example: Various/04 What?.mp3", nullptr},
        {"{albumartist}/{tracknumber:02} {title}", true, "Example: Various/04 What_.mp3", nullptr},
        {"{artist} [{folder}] {filename}", true, "Example: AC_DC [rips] 04.mp3", nullptr},
        {"{artist", true, "This pattern cannot be used: a \"{\" is not closed", nullptr},
        {"", true, "Each output keeps its source's name.", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pattern);
        // The box is clicked only when its state differs, so config.safenames changes through the
        // control as a user would change it.
        if (control<QCheckBox>(form, "safenames")->isChecked() != step.safe)
            control<QCheckBox>(form, "safenames")->click();
        pattern->setText(QString::fromUtf8(step.pattern));
        EXPECT_EQ(config.namepattern, step.stored ? step.stored : step.pattern);
        EXPECT_EQ(config.safenames, step.safe);
        EXPECT_EQ(form.nameexample()->text(), QString::fromUtf8(step.shown));
    }
}

TEST_F(SettingsForm, CoverArtLimitIsShownInKibibytesAndStoredInBytes) {
    TConfig config;
    // 3 * 1024 * 1024 + 100 = 3145828 bytes, which shows as 3072 KiB: the extra 100 bytes are
    // dropped.
    config.coverartlimit = 3 * 1024 * 1024 + 100;  // not a whole KiB: shown rounded down
    Tsettingsform form(config, QString());
    auto* limit = control<QSpinBox>(form, "coverartlimit");
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(pageOf(limit, form.pages()), QStringLiteral("general"));
    EXPECT_EQ(limit->value(), 3072);
    // Showing the rounded value must not overwrite the exact byte count.
    EXPECT_EQ(config.coverartlimit, 3 * 1024 * 1024 + 100) << "showing it is no change";
    EXPECT_EQ(limit->maximum(), kCoverArtLimitMax / 1024);
    limit->setValue(512);
    // 512 KiB is stored as 512 * 1024 = 524288 bytes.
    EXPECT_EQ(config.coverartlimit, 512 * 1024);
    Tsettingsform next(config, QString());
    EXPECT_EQ(control<QSpinBox>(next, "coverartlimit")->value(), 512);
}

TEST_F(SettingsForm, EmptyWmaListsSayWhyAndKeepTheSavedChoice) {
    TConfig config;
    config.wmacodec = 2;
    config.wmaformat = 5;
    Tsettingsform form(config, QString());
    // No codecs and no format function, as when the codecs cannot be enumerated.
    form.fillwma({}, {});
    QWidget* page = form.pages()->widget(Tsettingsform::kPageWMA);
    bool explained = false;
    // isVisibleTo(page) judges visibility within the page, since the dialog itself is never shown
    // here.
    for (const QLabel* label : page->findChildren<QLabel*>())
        explained = explained || (label->isVisibleTo(page) &&
                                  label->text().contains(QStringLiteral("not installed")));
    EXPECT_TRUE(explained);
    EXPECT_FALSE(form.wmacodec()->isEnabled());
    EXPECT_FALSE(form.wmaformat()->isEnabled());
    // The saved choice survives, so it applies again once codecs are there.
    EXPECT_EQ(config.wmacodec, 2);
    EXPECT_EQ(config.wmaformat, 5);
}

struct WmaStartCase {
    int32_t savedCodec;
    int32_t savedFormat;
    int32_t codec;  // after filling
    int32_t format;
};

std::ostream& operator<<(std::ostream& os, const WmaStartCase& c) {
    return os << "saved codec " << c.savedCodec << " format " << c.savedFormat;
}

class WmaStart : public GuiTest, public ::testing::WithParamInterface<WmaStartCase> {};

// Out-of-range saved positions are brought to the last entry: codec 7 of two becomes 1, and format
// 9 becomes 3 for codec 0 (four formats) or 1 for codec 1 (two). Positions in range are kept. The
// record is updated to the shown positions.
TEST_P(WmaStart, SelectsTheSavedCodecAndFormatInsideTheirLists) {
    const WmaStartCase& c = GetParam();
    TConfig config;
    config.wmacodec = c.savedCodec;
    config.wmaformat = c.savedFormat;
    Tsettingsform form(config, QString());
    form.fillwma(kCodecs, &fakeFormats);
    EXPECT_EQ(config.wmacodec, c.codec);
    EXPECT_EQ(config.wmaformat, c.format);
    EXPECT_EQ(form.wmacodec()->currentIndex(), c.codec);
    // at() also fails the test if the shown format position is outside the codec's list.
    EXPECT_EQ(form.wmaformat()->currentText(), fakeFormats(c.codec).at(c.format));
}

INSTANTIATE_TEST_SUITE_P(SettingsDialog, WmaStart,
                         ::testing::Values(WmaStartCase{0, 3, 0, 3}, WmaStartCase{1, 1, 1, 1},
                                           WmaStartCase{7, 1, 1, 1}, WmaStartCase{1, 9, 1, 1},
                                           WmaStartCase{0, 9, 0, 3}));

TEST_F(SettingsForm, AboutPageShowsTheVersionAndOpensTheProjectAddresses) {
    TConfig config;
    // The version passed in is shown as "Version " followed by it.
    Tsettingsform form(config, QStringLiteral("4.5.6"));
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("version"))->text(),
              QStringLiteral("Version 4.5.6"));

    // The desktop's openers go to a recorder while the links are followed.
    UrlRecorder desktop;
    // Both link schemes go to the recorder instead of the desktop.
    for (const char* scheme : {"https", "mailto"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &desktop, "open");
    // Each label's href is pulled out by a regular expression and delivered as a click would
    // deliver it; the web link comes before the mail link.
    for (const char* name : {"weblink", "maillink"}) {
        auto* label = form.findChild<QLabel*>(QLatin1String(name));
        ASSERT_NE(label, nullptr) << name;
        const auto match =
            QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(label->text());
        ASSERT_TRUE(match.hasMatch()) << name;
        emit label->linkActivated(match.captured(1));  // what a click on the link delivers
    }
    // The handlers are removed before the recorder is destroyed, so no later call reaches a dead
    // object.
    for (const char* scheme : {"https", "mailto"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    EXPECT_EQ(desktop.urls, (QList<QUrl>{QUrl(QLatin1String(kProjectWebSite)),
                                         QUrl(QLatin1String(kProjectMail))}));
}

// ---------------------------------------------------------------------------------------
// The main window's ways into the dialog.

struct EncoderPageCase {
    int format;
    const char* page;
};

std::ostream& operator<<(std::ostream& os, const EncoderPageCase& c) { return os << c.page; }

class EncoderOptions : public GuiTest, public ::testing::WithParamInterface<EncoderPageCase> {};

// The Encoder options button opens the dialog, not modal, on the page of the format chosen in the
// main window. The navigation row is one past the format position, for example mp3 at 0 is row 1.
TEST_P(EncoderOptions, OpensThePageOfTheSelectedFormat) {
    Tmainform form;
    form.formatbox()->setCurrentIndex(GetParam().format);
    QPushButton* button = nullptr;
    for (auto* b : form.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Encoder options")) button = b;
    ASSERT_NE(button, nullptr);
    button->click();

    Tsettingsform* settings = form.settingsform();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_FALSE(settings->isModal());
    EXPECT_EQ(settings->pages()->currentWidget()->objectName(), QLatin1String(GetParam().page));
    EXPECT_EQ(settings->navigation()->currentRow(), GetParam().format + 1);
    // The dialog belongs to the form and is only hidden here; each parameter builds a new form.
    settings->hide();
}

INSTANTIATE_TEST_SUITE_P(SettingsDialog, EncoderOptions,
                         ::testing::Values(EncoderPageCase{0, "mp3"}, EncoderPageCase{1, "wma"},
                                           EncoderPageCase{2, "ogg"}, EncoderPageCase{3, "wav"},
                                           EncoderPageCase{4, "amr"}, EncoderPageCase{5, "flac"},
                                           EncoderPageCase{6, "ape"}, EncoderPageCase{7, "aac"},
                                           EncoderPageCase{8, "opus"}),
                         [](const ::testing::TestParamInfo<EncoderPageCase>& info) {
                             return std::string(info.param.page);
                         });

// Encoder options first puts the same dialog on the aac page for M4A. The Settings command then
// has to switch it to the general page.
TEST_F(MainWindowSettings, SettingsCommandOpensTheGeneralPageAndOkCloses) {
    Tmainform form;
    form.formatbox()->setCurrentIndex(kFormatM4A);
    form.button3Click();
    Tsettingsform* settings = form.settingsform();
    ASSERT_EQ(settings->pages()->currentWidget()->objectName(), QStringLiteral("aac"));

    QAction* command = nullptr;
    for (QAction* a : form.findChildren<QAction*>())
        if (a->text() == QStringLiteral("Settings") && !a->shortcut().isEmpty()) command = a;
    ASSERT_NE(command, nullptr);
    command->trigger();
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->pages()->currentWidget()->objectName(), QStringLiteral("general"));

    QPushButton* ok = nullptr;
    for (auto* b : settings->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Ok")) ok = b;
    ASSERT_NE(ok, nullptr);
    ok->click();
    EXPECT_FALSE(settings->isVisible());
}

TEST_F(MainWindowSettings, NameExampleIsBuiltFromTheFirstEntry) {
    test::TempDir dir;
    const std::string wav = dir.file("t.wav"), flac = dir.file("Live/song.flac");
    std::filesystem::create_directories(dir.file("Live"));
    // Real media files are made with sox and ffmpeg and read by the program's own readers. No text
    // reader is set here.
    ASSERT_EQ(test::run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.1",
                         "sine", "440"})
                  .exitCode,
              0);
    ASSERT_EQ(
        test::run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-metadata",
                   "title=Opening", "-metadata", "album=Tour", "-metadata", "track=3/9", flac})
            .exitCode,
        0);
    Tmainform form;
    // The pattern is set in the shared record before the dialog opens, so the example uses it.
    state().config.namepattern = "{album}/{tracknumber:02} {title} ({folder})";
    form.formatbox()->setCurrentIndex(kFormatOGG);
    ASSERT_EQ(form.addfile(flac), 1);
    form.button3Click();
    // Album Tour, track 3/9 padded to 03, title Opening and the source folder Live, with .ogg from
    // the chosen format.
    EXPECT_EQ(form.settingsform()->nameexample()->text(),
              QStringLiteral("Example: Tour/03 Opening (Live).ogg"));
}

TEST_F(MainWindowSettings, AboutPageShowsTheProgramsVersion) {
    Tmainform form;
    ASSERT_FALSE(Tmainform::fileVersion().isEmpty());
    // The About label and versionText both end with the same file version.
    EXPECT_TRUE(Tmainform::versionText().endsWith(QLatin1Char(' ') + Tmainform::fileVersion()));
    EXPECT_EQ(form.settingsform()->findChild<QLabel*>(QStringLiteral("version"))->text(),
              QStringLiteral("Version ") + Tmainform::fileVersion());
}

// Checking "same folder" in the main window unchecks "open folder" both in the dialog and in the
// shared record.
TEST_F(MainWindowSettings, SameFolderUnchecksOpenFolderInTheDialog) {
    Tmainform form;
    auto* openfolder = form.settingsform()->openfolder();
    openfolder->click();
    ASSERT_TRUE(state().config.openfolder);

    form.samefolder()->click();
    EXPECT_FALSE(openfolder->isChecked());
    EXPECT_FALSE(state().config.openfolder);
}

TEST_F(MainWindowSettings, SavedSameFolderUnchecksOpenFolderAtStart) {
    TConfig saved;
    loadconfig(saved);  // creates the store
    // Both flags are saved as true; on start the main window must clear openfolder.
    saved.samefolder = true;
    saved.openfolder = true;
    ASSERT_TRUE(saveconfig(saved));

    Tmainform form;
    EXPECT_TRUE(form.samefolder()->isChecked());
    EXPECT_FALSE(form.settingsform()->openfolder()->isChecked());
    EXPECT_FALSE(state().config.openfolder);
}

// Closing the first window saves the choices; a second window with a blank shared record must read
// them back from the store.
TEST_F(MainWindowSettings, ChoicesSurviveARestartOfTheProgram) {
    {
        Tmainform first;
        Tsettingsform* settings = first.settingsform();
        auto* rate = control<QComboBox>(*settings, "amrsamplerate");
        auto* bitrate = control<QComboBox>(*settings, "amrbitrate");
        // The rate is set before the bitrate because a new rate resets the bitrate to the first
        // entry.
        rate->setCurrentIndex(rate->findText(QStringLiteral("16000")));
        bitrate->setCurrentIndex(bitrate->findText(QStringLiteral("18.25")));
        control<QSlider>(*settings, "oggquality")->setValue(9);
        first.close();  // saves the settings
    }
    TConfig stored;
    loadconfig(stored);
    EXPECT_EQ(stored.amrsamplerate, 0);
    // "18.25" is the fourth entry of the 16000 list, so 3 is stored.
    EXPECT_EQ(stored.amrbitrate, 3);
    EXPECT_EQ(stored.oggquality, 9);

    // The shared record is cleared, so what the second window shows can come only from the store.
    state().config = TConfig{};
    Tmainform second;
    Tsettingsform* settings = second.settingsform();
    EXPECT_EQ(control<QComboBox>(*settings, "amrsamplerate")->currentText(),
              QStringLiteral("16000"));
    EXPECT_EQ(control<QComboBox>(*settings, "amrbitrate")->currentText(), QStringLiteral("18.25"));
    EXPECT_EQ(control<QSlider>(*settings, "oggquality")->value(), 9);
    EXPECT_EQ(state().config.amrbitrate, 3);
}

// Saving writes only the fields the program changed. A value the command-line tool changed
// meanwhile survives, unless the program changed it too: then the program's value wins. A field
// added to the store after start is kept.
TEST_F(MainWindowSettings, AValueTheCliChangesWhileTheProgramIsOpenSurvivesItsSave) {
    const auto cli = [](const std::string& name, const std::string& value) {
        // The command-line tool is run as a separate process and must succeed; its error output is
        // printed on failure.
        const auto r = test::run({test::program("sonomorph-cli"), "settings", "set", name, value});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    };
    cli("flaccompression", "3");  // a store with values before the program starts
    {
        Tmainform form;
        control<QSlider>(*form.settingsform(), "oggquality")->setValue(9);
        cli("flaccompression", "8");  // not touched by the program
        cli("oggquality", "2");       // the program changed it as well: its value wins
        cli("mp3bitrate", "1");       // missing from the store when the program started
        form.close();                 // saves the settings
    }
    TConfig stored;
    loadconfig(stored);
    EXPECT_EQ(stored.flaccompression, 8);
    EXPECT_EQ(stored.mp3bitrate, 1);
    // Both the tool and the program set oggquality, and the program's 9 is kept over the tool's 2.
    EXPECT_EQ(stored.oggquality, 9);
}

TEST_F(MainWindowSettings, ApplyStoresAndStaysOpenCancelGoesBackOkStoresAndCloses) {
    Tmainform form;
    Tsettingsform* settings = form.settingsform();
    auto* box = settings->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
    ASSERT_NE(box, nullptr);
    QPushButton* ok = box->button(QDialogButtonBox::Ok);
    QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
    QPushButton* apply = box->button(QDialogButtonBox::Apply);
    ASSERT_TRUE(ok && cancel && apply);
    auto* quality = control<QSlider>(*settings, "oggquality");
    auto* bitrate = control<QComboBox>(*settings, "mp3bitrate");
    auto* verify = control<QCheckBox>(*settings, "verify");
    // Reads the store afresh on every call, so each check sees what is on disk, not the shared
    // record.
    const auto stored = [] {
        TConfig config;
        loadconfig(config);
        return config;
    };

    form.button3Click();
    quality->setValue(9);
    // Position 9 is "64" in the mp3 bitrate list.
    bitrate->setCurrentIndex(9);
    verify->setChecked(true);
    apply->click();
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(stored().oggquality, 9);
    EXPECT_EQ(stored().mp3bitrate, 9);
    EXPECT_TRUE(stored().verify);

    // Changes after Apply are taken back by Cancel, in the record and in the controls;
    // the main window's own choice made meanwhile stays.
    quality->setValue(3);
    bitrate->setCurrentIndex(2);
    verify->setChecked(false);
    // A main window choice made while the dialog is open is not a dialog change, and Cancel must
    // leave it.
    form.formatbox()->setCurrentIndex(kFormatFLAC);
    cancel->click();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_EQ(state().config.oggquality, 9);
    EXPECT_EQ(state().config.mp3bitrate, 9);
    EXPECT_TRUE(state().config.verify);
    EXPECT_EQ(state().config.codec, kFormatFLAC);
    // Cancel also puts the controls back to their applied values, not only the record.
    EXPECT_EQ(quality->value(), 9);
    EXPECT_EQ(bitrate->currentIndex(), 9);
    EXPECT_TRUE(verify->isChecked());
    EXPECT_EQ(stored().oggquality, 9);

    // Closing the window is Cancel too; Ok stores and closes.
    form.button3Click();
    quality->setValue(5);
    // Closing the window undoes the unapplied 5 just as Cancel does.
    settings->close();
    EXPECT_EQ(state().config.oggquality, 9);
    form.button3Click();
    quality->setValue(4);
    // Ok stores 4 both in the shared record and on disk, then closes the dialog.
    ok->click();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_EQ(state().config.oggquality, 4);
    EXPECT_EQ(stored().oggquality, 4);
}

}  // namespace
}  // namespace sonomorph

int main(int argc, char** argv) { return sonomorph::test::runGuiTests(argc, argv); }

#include "settings_test.moc"
