/*
 * Builds the settings dialog: a navigation list beside a stack of pages, one general page, nine
 * encoder pages in output-format order, and an About page. Each control comes from a factory that
 * records a widget and TConfig member pointer pair and writes changes straight into the shared
 * config_; readconfig walks those pairs to push config_ back into the widgets. applied_ is the
 * snapshot Cancel returns to, taken at construction, on apply and when showpage opens a hidden
 * dialog. The loading_ flag and signal blockers keep readconfig's own updates from being written
 * back, and the WMA and AMR choice lists refill their dependent lists.
 */
#include "app/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/project_links.h"
#include "app/shell_services.h"
#include "engine/output.h"
#include "formats/output_table.h"
#include "platform/config_values.h"

namespace sonomorph {

namespace {

/// The list of a coded setting, from the table the command line shares.
QStringList labels(const TConfig& config, std::string_view field) {
    // The config is passed because a list can depend on other fields, as the AMR bitrates do on
    // amrsamplerate. Item order is index order, since indexList stores the chosen row number as
    // the field's value.
    QStringList items;
    for (const std::string& label : configValueLabels(config, field))
        items << QString::fromStdString(label);
    return items;
}

// The object name lets a page be found by name, like the named controls on it.
QWidget* page(QWidget* parent, const char* name) {
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// An entry's text, then the two icon names handed to themedIcon, in the order themedIcon takes
// them.
struct NavEntry {
    const char* text;
    const char* icon;
    const char* fallback;
};

// In page order; entries 1 to 9 follow the output format index.
constexpr std::array<NavEntry, Tsettingsform::kPageCount> kNavEntries{{
    {"General", "preferences-system", "settings"},
    {"MP3 Encoder", "audio-x-generic", "convert"},
    {"WMA Encoder", "audio-x-generic", "convert"},
    {"OGG Encoder", "audio-x-generic", "convert"},
    {"WAV Encoder", "audio-x-generic", "convert"},
    {"AMR Encoder", "audio-x-generic", "convert"},
    {"FLAC Encoder", "audio-x-generic", "convert"},
    {"APE Encoder", "audio-x-generic", "convert"},
    {"M4A Encoder", "audio-x-generic", "convert"},
    {"OPUS Encoder", "audio-x-generic", "convert"},
    {"About", "help-about", "sonomorph"},
}};

}  // namespace

Tsettingsform::Tsettingsform(TConfig& config, const QString& version, QWidget* parent)
    : QDialog(parent), config_(config) {
    setObjectName(QStringLiteral("settingsform"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    nav_ = new QListWidget(this);
    nav_->setObjectName(QStringLiteral("navigation"));
    nav_->setSelectionMode(QAbstractItemView::SingleSelection);
    nav_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    nav_->setUniformItemSizes(true);
    // One small-icon size drives both the item icons and the slack added to the list's width
    // below.
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    nav_->setIconSize(QSize(icon, icon));
    for (const NavEntry& entry : kNavEntries)
        new QListWidgetItem(themedIcon(entry.icon, entry.fallback), QLatin1String(entry.text),
                            nav_);
    // Wide and tall enough for every entry, whatever the font and scale.
    const int frame = 2 * nav_->frameWidth();
    // Width is the widest item's hint plus both frame edges plus half an icon of slack; with a 120
    // pixel hint, a 1 pixel frame and 16 pixel icons that gives 120 + 2 + 8 = 130.
    nav_->setFixedWidth(nav_->sizeHintForColumn(0) + frame + icon / 2);
    // Uniform item sizes make one row's hint good for all rows: with 20 pixel rows, 11 entries and
    // a 1 pixel frame the list is at least 20 * 11 + 2 = 222 pixels tall.
    nav_->setMinimumHeight(nav_->sizeHintForRow(0) * nav_->count() + frame);

    pages_ = new QStackedWidget(this);
    // Pages go in the same order as kNavEntries, so a navigation row number is also the stack
    // index that navTreeView1Change selects.
    pages_->addWidget(generalPage());
    pages_->addWidget(mp3Page());
    pages_->addWidget(wmaPage());
    pages_->addWidget(oggPage());
    pages_->addWidget(wavPage());
    pages_->addWidget(amrPage());
    pages_->addWidget(flacPage());
    pages_->addWidget(apePage());
    pages_->addWidget(aacPage());
    pages_->addWidget(opusPage());
    pages_->addWidget(aboutPage(version));
    // Connected before setCurrentRow at the end of the constructor, so that first selection
    // already switches the stack.
    connect(nav_, &QListWidget::currentRowChanged, this, &Tsettingsform::navTreeView1Change);

    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Ok"));
    // Ok leads to accept, which applies before closing; Apply saves without closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &Tsettingsform::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &Tsettingsform::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &Tsettingsform::apply);

    auto* body = new QHBoxLayout;
    body->addWidget(nav_);
    body->addWidget(pages_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
    // A fixed border, sized by the contents so it fits any font and scale.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // readconfig must come after the pages, because it walks the pairs their factories recorded.
    // applied_ is then taken from config_ as loaded.
    readconfig();
    applied_ = config_;
    // Fires currentRowChanged, so the stack shows the general page.
    nav_->setCurrentRow(kPageGeneral);
}

void Tsettingsform::apply() {
    // Passes config_ to saveconfig, then makes the saved state the one Cancel goes back to.
    saveconfig(config_);
    applied_ = config_;
}

void Tsettingsform::accept() {
    apply();
    QDialog::accept();
}

void Tsettingsform::reject() {
    // The main window's own fields (format, folders, window size) are not the dialog's to
    // take back, nor is what the store was loaded with.
    TConfig back = applied_;
    // Every field copied here keeps its current value, while the rest revert. For example, a
    // verify box unchecked since the last apply comes back checked, but a codec the main window
    // changed in the meantime stays.
    back.path = config_.path;
    back.output = config_.output;
    back.recent = config_.recent;
    back.samefolder = config_.samefolder;
    back.keepfolder = config_.keepfolder;
    back.codec = config_.codec;
    back.width = config_.width;
    back.height = config_.height;
    back.col = config_.col;
    back.loaded = config_.loaded;
    // Writing beside the sources never opens a folder at the end.
    if (back.samefolder) back.openfolder = false;
    config_ = std::move(back);
    // The dialog is reused through showpage, so its widgets must show the restored values before
    // it hides.
    readconfig();
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------
// Control factories: each control stores its value into one field as it changes.

QComboBox* Tsettingsform::indexList(const char* name, const QStringList& items,
                                    int32_t TConfig::*field) {
    auto* box = new QComboBox(this);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    // A null field leaves the box unrecorded and unconnected, for lists that have their own
    // handler, as the WMA codec and AMR rate lists do.
    if (field) {
        indexes_.emplace_back(box, field);
        connect(box, &QComboBox::currentIndexChanged, this, [this, field](int index) {
            // Clearing or emptying a box reports index -1, which is ignored, so the field keeps
            // its last real choice.
            if (index >= 0) config_.*field = index;
        });
    }
    return box;
}

QCheckBox* Tsettingsform::flagBox(const char* name, const QString& caption, bool TConfig::*field) {
    auto* box = new QCheckBox(caption, this);
    box->setObjectName(QLatin1String(name));
    flags_.emplace_back(box, field);
    // No loading_ test is needed here, because readconfig sets check boxes with their signals
    // blocked.
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) { config_.*field = on; });
    return box;
}

QSlider* Tsettingsform::positionSlider(const char* name, int min, int max,
                                       int32_t TConfig::*field) {
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QLatin1String(name));
    slider->setRange(min, max);
    // Step, page step and tick interval of 1 make each position one level, and a click on the
    // groove moves by one.
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    positions_.emplace_back(slider, field);
    connect(slider, &QSlider::valueChanged, this, [this, field](int value) {
        // loading_ is true while readconfig pushes values in. The readout still updates, but
        // config_ is left alone.
        if (!loading_) config_.*field = value;
    });
    return slider;
}

QSpinBox* Tsettingsform::numberBox(const char* name, int min, int max, int32_t TConfig::*field) {
    auto* box = new QSpinBox(this);
    box->setObjectName(QLatin1String(name));
    box->setRange(min, max);
    numbers_.emplace_back(box, field);
    connect(box, &QSpinBox::valueChanged, this, [this, field](int value) {
        // Guarded like the sliders, because readconfig sets spin boxes without blocking them.
        if (!loading_) config_.*field = value;
    });
    return box;
}

QWidget* Tsettingsform::sliderWithReadout(QSlider* slider) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* readout = new QLabel(box);
    // Room for the widest value, so the slider does not jump as the number grows.
    readout->setMinimumWidth(
        readout->fontMetrics().horizontalAdvance(QString::number(slider->maximum())));
    readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sets the starting number, since the connection below only reacts to later changes.
    readout->setNum(slider->value());
    // qOverload picks QLabel's int overload of setNum.
    connect(slider, &QSlider::valueChanged, readout, qOverload<int>(&QLabel::setNum));
    row->addWidget(slider, 1);
    row->addWidget(readout);
    return box;
}

QWidget* Tsettingsform::compressionSlider(QSlider* slider) {
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    // Row 0 holds the caption across both columns and row 1 the slider, so the two end captions in
    // row 2 sit under the slider's left and right ends.
    grid->addWidget(new QLabel(QStringLiteral("Compression"), box), 0, 0, 1, 2);
    grid->addWidget(sliderWithReadout(slider), 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Faster compression"), box), 2, 0, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Smaller size"), box), 2, 1, Qt::AlignRight);
    return box;
}

// ---------------------------------------------------------------------------------------
// Pages

QWidget* Tsettingsform::generalPage() {
    QWidget* w = page(this, "general");
    auto* layout = new QVBoxLayout(w);
    openfolder_ = flagBox("openfolder", QStringLiteral("Open the output folder when finished"),
                          &TConfig::openfolder);
    layout->addWidget(openfolder_);
    QCheckBox* recurse = flagBox("recurse", QStringLiteral("Scan subfolders"), &TConfig::recurse);
    recurse->setToolTip(
        QStringLiteral("Look into every subfolder of an added folder for audio files"));
    layout->addWidget(recurse);
    layout->addWidget(flagBox("askoverwrite",
                              QStringLiteral("Prompt before overwriting existing files"),
                              &TConfig::askoverwrite));
    layout->addWidget(flagBox("tags", QStringLiteral("Include ID Tags"), &TConfig::tags));
    layout->addWidget(
        flagBox("tagsall",
                QStringLiteral(
                    "Carry every tag field, not only title, artist, album, track, year and genre"),
                &TConfig::tagsall));
    layout->addLayout(coverArtRow());
    layout->addWidget(flagBox("retaindate",
                              QStringLiteral("Retain the original date/time of audio file"),
                              &TConfig::retaindate));
    layout->addWidget(flagBox("verify",
                              QStringLiteral("Verify each output by decoding it after conversion"),
                              &TConfig::verify));
    layout->addWidget(flagBox("skipuptodate",
                              QStringLiteral("Skip files whose output is already up to date"),
                              &TConfig::skipuptodate));
    layout->addWidget(
        flagBox("downmix", QStringLiteral("Mix surround to stereo"), &TConfig::downmix));
    layout->addWidget(flagBox("splitcue",
                              QStringLiteral("Split a FLAC file with an embedded CUE sheet into "
                                             "its tracks"),
                              &TConfig::splitcue));
    auto* loudness = new QFormLayout;
    loudness->addRow(QStringLiteral("Loudness values (ReplayGain):"),
                     indexList("replaygain", labels(config_, "replaygain"), &TConfig::replaygain));
    layout->addLayout(loudness);
    layout->addWidget(flagBox(
        "normalize",
        QStringLiteral("Normalize each output to the ReplayGain loudness (decodes it twice)"),
        &TConfig::normalize));
    auto* jobs = new QFormLayout;
    QSpinBox* jobsBox = numberBox("jobs", 0, kMaxJobs, &TConfig::jobs);
    // The special text replaces the number at the minimum, 0, with the meaning the config table
    // gives a jobs value of 0.
    jobsBox->setSpecialValueText(QString::fromStdString(configValueMeaning(config_, "jobs", 0)));
    jobs->addRow(QStringLiteral("Files converted at once:"), jobsBox);
    layout->addLayout(jobs);
    layout->addWidget(namingRows());
    layout->addStretch(1);
    return w;
}

// Cover art with its size limit, shown in KiB; the stored limit is in bytes.
QHBoxLayout* Tsettingsform::coverArtRow() {
    auto* row = new QHBoxLayout;
    row->addWidget(
        flagBox("coverart", QStringLiteral("Include cover art, up to"), &TConfig::coverart));
    // Kept out of numbers_ because its shown value is scaled, so readconfig sets it on its own.
    coverartlimit_ = new QSpinBox(this);
    coverartlimit_->setObjectName(QStringLiteral("coverartlimit"));
    // Integer division drops any part of the byte maximum below a whole KiB.
    coverartlimit_->setRange(0, kCoverArtLimitMax / 1024);
    coverartlimit_->setSuffix(QStringLiteral(" KiB"));
    connect(coverartlimit_, &QSpinBox::valueChanged, this, [this](int kib) {
        // For example 300 KiB is stored as 307200 bytes.
        if (!loading_) config_.coverartlimit = kib * 1024;
    });
    row->addWidget(coverartlimit_);
    row->addStretch(1);
    return row;
}

// The naming pattern, the example it gives and the safe-names switch.
QWidget* Tsettingsform::namingRows() {
    auto* box = new QWidget(this);
    auto* form = new QFormLayout(box);
    form->setContentsMargins(0, 0, 0, 0);
    namepattern_ = new QLineEdit(box);
    namepattern_->setObjectName(QStringLiteral("namepattern"));
    namepattern_->setPlaceholderText(
        QStringLiteral("{albumartist}/{album}/{tracknumber:02} {title}"));
    namepattern_->setToolTip(
        QStringLiteral("Empty: each output keeps its source's name. Fields: any tag field "
                       "({artist}, {album}, {albumartist}, {tracknumber}, {discnumber}, {date}, "
                       "...), {filename}, {folder}, {ext}; {tracknumber:02} pads with zeros, "
                       "{genre|Unknown} gives a fallback."));
    connect(namepattern_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!loading_) config_.namepattern = text.toStdString();
        // Runs even while loading, but by then config_ already holds the same text, so the example
        // matches the field.
        shownameexample();
    });
    form->addRow(QStringLiteral("Output names:"), namepattern_);
    nameexample_ = new QLabel(box);
    nameexample_->setObjectName(QStringLiteral("nameexample"));
    // Plain text, so tag values holding < or & show as they are and are not read as markup.
    nameexample_->setTextFormat(Qt::PlainText);
    nameexample_->setWordWrap(true);
    form->addRow(QString(), nameexample_);
    QCheckBox* safe = flagBox(
        "safenames",
        QStringLiteral("Avoid characters some file systems refuse (< > : \" \\ | ? *) in names"),
        &TConfig::safenames);
    // Qt calls slots in connection order, so flagBox's handler has stored safenames before this
    // one redraws the example.
    connect(safe, &QCheckBox::toggled, this, [this] { shownameexample(); });
    form->addRow(safe);
    return box;
}

void Tsettingsform::setnameexample(const std::string& source, const TagFrame& tags) {
    // Kept so later redraws, such as on a pattern edit or in showpage, keep using this track.
    examplesource_ = source;
    exampletags_ = tags;
    shownameexample();
}

void Tsettingsform::shownameexample() {
    // Reads the pattern from config_, not the line edit, so it also works after readconfig or
    // reject.
    const std::string pattern = config_.namepattern;
    if (pattern.empty()) {
        nameexample_->setText(QStringLiteral("Each output keeps its source's name."));
        return;
    }
    // An empty result from namepatternerror means the pattern is usable; any other result is shown
    // as the reason.
    if (const std::string why = namepatternerror(pattern); !why.empty()) {
        nameexample_->setText(QStringLiteral("This pattern cannot be used: ") +
                              QString::fromStdString(why));
        return;
    }
    TagFrame tags = exampletags_;
    std::string source = examplesource_;
    if (source.empty()) {
        // No entry to show it on: a made-up track.
        source = "/music/Artist/Album/01 Title.flac";
        tags = TagFrame{};
        tags.title = "Title";
        tags.artist = "Artist";
        tags.album = "Album";
        tags.track = "1";
        tags.year = "2001";
        tags.genre = "Genre";
    }
    // No writer for the current codec leaves the extension empty, and the example is still
    // expanded.
    const OutputFormatClass* writer = outputFormatAt(config_.codec);
    const std::string ext = writer ? std::string(writer->extension) : std::string();
    nameexample_->setText(QStringLiteral("Example: ") +
                          QString::fromStdString(expandnamepattern(
                              pattern, namevalues(source, tags, ext), config_.safenames)));
}

QWidget* Tsettingsform::mp3Page() {
    QWidget* w = page(this, "mp3");
    auto* layout = new QVBoxLayout(w);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Samplerate (Hz):"),
                 indexList("mp3srate", labels(config_, "mp3srate"), &TConfig::mp3srate));
    form->addRow(QStringLiteral("Mode: "),
                 indexList("mp3mode", labels(config_, "mp3mode"), &TConfig::mp3mode));
    form->addRow(QStringLiteral("Bitrate (kbit/s):"),
                 indexList("mp3bitrate", labels(config_, "mp3bitrate"), &TConfig::mp3bitrate));
    layout->addLayout(form);

    auto* bits = new QGridLayout;
    bits->addWidget(flagBox("mp3private", QStringLiteral("Private"), &TConfig::mp3private), 0, 0);
    bits->addWidget(flagBox("mp3original", QStringLiteral("Original"), &TConfig::mp3original), 0,
                    1);
    bits->addWidget(flagBox("mp3copyright", QStringLiteral("Copyright"), &TConfig::mp3copyright), 1,
                    0);
    bits->addWidget(flagBox("mp3crc", QStringLiteral("CRC"), &TConfig::mp3crc), 1, 1);
    bits->addWidget(flagBox("mp3vbr", QStringLiteral("Enable VBR"), &TConfig::mp3vbr), 2, 0);
    layout->addLayout(bits);
    layout->addStretch(1);
    return w;
}

QWidget* Tsettingsform::wmaPage() {
    QWidget* w = page(this, "wma");
    auto* layout = new QVBoxLayout(w);
    auto* form = new QFormLayout;
    // Filled from the codec enumeration (fillwma); the codec list has its own handler.
    wmacodec_ = indexList("wmacodec", {}, nullptr);
    connect(wmacodec_, &QComboBox::currentIndexChanged, this, &Tsettingsform::wmacodecChange);
    // Recorded with its field, so readconfig's loop picks the stored format after fillwmaformats
    // has filled the list.
    wmaformat_ = indexList("wmaformat", {}, &TConfig::wmaformat);
    form->addRow(QStringLiteral("WMA Encoder:"), wmacodec_);
    form->addRow(QStringLiteral("WMA Encoder Format:"), wmaformat_);
    layout->addLayout(form);
    // Shown only while the codec list is empty.
    wmanote_ = wrappedLabel(QStringLiteral("Windows Media Format Runtime not installed!"), w);
    layout->addWidget(wmanote_);
    // Both lists stay disabled and the note stays visible until fillwma reports codecs.
    wmacodec_->setEnabled(false);
    wmaformat_->setEnabled(false);
    layout->addStretch(1);
    return w;
}

QWidget* Tsettingsform::oggPage() {
    QWidget* w = page(this, "ogg");
    auto* form = new QFormLayout(w);
    form->addRow(QStringLiteral("Samplerate (Hz):"),
                 indexList("oggsrate", labels(config_, "oggsrate"), &TConfig::oggsrate));
    form->addRow(QStringLiteral("Mode:"),
                 indexList("oggmode", labels(config_, "oggmode"), &TConfig::oggmode));
    form->addRow(QStringLiteral("Output Quality:"),
                 sliderWithReadout(positionSlider("oggquality", 0, 10, &TConfig::oggquality)));
    return w;
}

QWidget* Tsettingsform::wavPage() {
    QWidget* w = page(this, "wav");
    auto* form = new QFormLayout(w);
    form->addRow(QStringLiteral("Samplerate (Hz):"),
                 indexList("wavsrate", labels(config_, "wavsrate"), &TConfig::wavsrate));
    form->addRow(QStringLiteral("Mode:"),
                 indexList("wavmode", labels(config_, "wavmode"), &TConfig::wavmode));
    form->addRow(QStringLiteral("Bits Per Sample:"),
                 indexList("wavbps", labels(config_, "wavbps"), &TConfig::wavbps));
    // A row given only a widget spans the whole form width.
    form->addRow(flagBox("wavtags",
                         QStringLiteral("Write tags (LIST/INFO and ID3 chunks; some players "
                                        "refuse WAV files with them)"),
                         &TConfig::wavtags));
    return w;
}

QWidget* Tsettingsform::amrPage() {
    QWidget* w = page(this, "amr");
    auto* layout = new QVBoxLayout(w);
    auto* form = new QFormLayout;
    // The bitrate list depends on the rate; amrsamplerateChange refills it.
    amrsamplerate_ = indexList("amrsamplerate", labels(config_, "amrsamplerate"), nullptr);
    connect(amrsamplerate_, &QComboBox::currentIndexChanged, this,
            &Tsettingsform::amrsamplerateChange);
    // Starts empty; readconfig fills it through fillamrbitrates before its loop sets the stored
    // bitrate.
    amrbitrate_ = indexList("amrbitrate", {}, &TConfig::amrbitrate);
    form->addRow(QStringLiteral("Samplerate (Hz):"), amrsamplerate_);
    form->addRow(QStringLiteral("Bitrate (kbit/s):"), amrbitrate_);
    layout->addLayout(form);
    QLabel* note = wrappedLabel(
        QStringLiteral("Please note that most of the mobile phones support only 8000Hz samplerate"),
        w);
    QPalette red = note->palette();
    // Changing WindowText in the label's own palette colours only this note.
    red.setColor(QPalette::WindowText, Qt::red);
    note->setPalette(red);
    layout->addWidget(note);
    layout->addStretch(1);
    return w;
}

QWidget* Tsettingsform::flacPage() {
    QWidget* w = page(this, "flac");
    auto* layout = new QVBoxLayout(w);
    auto* form = new QFormLayout;
    form->addRow(
        QStringLiteral("Samplerate (Hz):"),
        indexList("flacrate", labels(config_, "flacsamplerate"), &TConfig::flacsamplerate));
    form->addRow(QStringLiteral("Mode:"),
                 indexList("flacmode", labels(config_, "flacmode"), &TConfig::flacmode));
    layout->addLayout(form);
    layout->addWidget(
        compressionSlider(positionSlider("flaclevel", 0, 8, &TConfig::flaccompression)));
    layout->addWidget(flagBox("flacsubset",
                              QStringLiteral("Allow encoder to generate non-Subset files"),
                              &TConfig::flacnonsubset));
    layout->addStretch(1);
    return w;
}

QWidget* Tsettingsform::apePage() {
    QWidget* w = page(this, "ape");
    auto* layout = new QVBoxLayout(w);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Samplerate (Hz):"),
                 indexList("aperate", labels(config_, "apesamplerate"), &TConfig::apesamplerate));
    form->addRow(QStringLiteral("Mode:"),
                 indexList("apemode", labels(config_, "apemode"), &TConfig::apemode));
    layout->addLayout(form);
    layout->addWidget(
        compressionSlider(positionSlider("apelevel", 1, 5, &TConfig::apecompression)));
    layout->addStretch(1);
    return w;
}

QWidget* Tsettingsform::aacPage() {
    QWidget* w = page(this, "aac");
    auto* form = new QFormLayout(w);
    form->addRow(QStringLiteral("Samplerate (Hz):"),
                 indexList("aacrate", labels(config_, "aacsamplerate"), &TConfig::aacsamplerate));
    form->addRow(QStringLiteral("Mode:"),
                 indexList("aacmode", labels(config_, "aacmode"), &TConfig::aacmode));
    form->addRow(QStringLiteral("Bitrate (kbit/s):"),
                 indexList("aacbitrate", labels(config_, "aacbitrate"), &TConfig::aacbitrate));
    return w;
}

QWidget* Tsettingsform::opusPage() {
    QWidget* w = page(this, "opus");
    auto* layout = new QVBoxLayout(w);
    auto* form = new QFormLayout;
    QSpinBox* bitrate =
        numberBox("opusbitrate", kOpusBitrateMin, kOpusBitrateMax, &TConfig::opusbitrate);
    bitrate->setSuffix(QStringLiteral(" kbit/s"));
    form->addRow(QStringLiteral("Bitrate (stereo):"), bitrate);
    form->addRow(QStringLiteral("Mode:"),
                 indexList("opusmode", labels(config_, "opusmode"), &TConfig::opusmode));
    form->addRow(QStringLiteral("Application:"),
                 indexList("opusapplication", labels(config_, "opusapplication"),
                           &TConfig::opusapplication));
    form->addRow(
        QStringLiteral("Complexity (speed to quality):"),
        sliderWithReadout(positionSlider("opuscomplexity", 0, 10, &TConfig::opuscomplexity)));
    layout->addLayout(form);
    layout->addWidget(wrappedLabel(
        QStringLiteral("Opus files are always 48000 Hz; a mono file gets half the bitrate."), w));
    layout->addStretch(1);
    return w;
}

QWidget* Tsettingsform::aboutPage(const QString& version) {
    QWidget* w = page(this, "about");
    auto* layout = new QVBoxLayout(w);

    auto* icon = new QLabel(w);
    // Four thirds of the large-icon size, in integer arithmetic: 32 gives 128 / 3 = 42 pixels. The
    // device pixel ratio keeps the pixmap sharp on scaled screens.
    const int side = 4 * style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this) / 3;
    icon->setPixmap(QIcon(QStringLiteral(":/icons/sonomorph.svg"))
                        .pixmap(QSize(side, side), devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* name = new QLabel(QStringLiteral("Sonomorph"), w);
    name->setObjectName(QStringLiteral("productname"));
    QFont bold = name->font();
    bold.setBold(true);
    // For example a 9 point font becomes 11.7 points.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    name->setFont(bold);
    // The theme's link colour: dark blue on light themes and still readable on dark ones.
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    name->setPalette(palette);
    layout->addWidget(name, 0, Qt::AlignHCenter);

    auto* versionLine = new QLabel(QStringLiteral("Version ") + version, w);
    versionLine->setObjectName(QStringLiteral("version"));
    layout->addWidget(versionLine, 0, Qt::AlignHCenter);

    auto link = [w, layout](const char* objectName, const QString& address, const QString& text) {
        // Both address and text are HTML-escaped, so they cannot break the anchor markup.
        auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                     .arg(address.toHtmlEscaped(), text.toHtmlEscaped()),
                                 w);
        label->setObjectName(QLatin1String(objectName));
        label->setTextFormat(Qt::RichText);
        // External links are not opened by the label itself here, so a click emits linkActivated,
        // which the handler below passes on.
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // Through the desktop: the default browser and the default mail program.
        QObject::connect(label, &QLabel::linkActivated, label,
                         [](const QString& target) { QDesktopServices::openUrl(QUrl(target)); });
        layout->addWidget(label, 0, Qt::AlignHCenter);
    };
    const QString web = QLatin1String(kProjectWebSite);
    const QString mail = QLatin1String(kProjectMail);
    link("weblink", web, web);
    // The shown text drops everything up to the first ':', so "scheme:rest" shows "rest". With no
    // ':' indexOf gives -1, and mid(0) keeps the whole string.
    link("maillink", mail, mail.mid(mail.indexOf(QLatin1Char(':')) + 1));
    layout->addStretch(1);
    return w;
}

// ---------------------------------------------------------------------------------------

void Tsettingsform::readconfig() {
    // The rate decides the bitrate list, so it goes first.
    {
        // Blocked so amrsamplerateChange does not run and reset the stored bitrate to 0.
        const QSignalBlocker block(amrsamplerate_);
        amrsamplerate_->setCurrentIndex(config_.amrsamplerate);
    }
    // Refills the bitrate list for the stored rate, so the loop below can select the stored
    // bitrate in it.
    fillamrbitrates(config_.amrsamplerate);
    // The codec list is empty until fillwma has run; then both WMA lists stay as they are.
    if (wmacodec_->count() > 0) {
        const QSignalBlocker block(wmacodec_);
        // Blocked so wmacodecChange does not zero the stored format; the format list is refilled
        // by hand instead.
        wmacodec_->setCurrentIndex(config_.wmacodec);
        fillwmaformats(config_.wmacodec);
    }
    // Includes amrbitrate_ and wmaformat_, whose lists were just filled above.
    for (const auto& [box, field] : indexes_) {
        const QSignalBlocker block(box);
        box->setCurrentIndex(config_.*field);
    }
    for (const auto& [box, field] : flags_) {
        const QSignalBlocker block(box);
        box->setChecked(config_.*field);
    }
    // Not blocked, so that the readouts follow; a value the slider had to bring inside
    // its range is still not written back.
    loading_ = true;
    for (const auto& [slider, field] : positions_) slider->setValue(config_.*field);
    coverartlimit_->setValue(config_.coverartlimit / 1024);
    for (const auto& [box, field] : numbers_) box->setValue(config_.*field);
    namepattern_->setText(QString::fromStdString(config_.namepattern));
    loading_ = false;
    // Runs last, once the pattern and the safenames flag are in place.
    shownameexample();
}

void Tsettingsform::showpage(int page) {
    // Any page outside 0 to kPageCount - 1 opens the general page.
    if (page < 0 || page >= kPageCount) page = kPageGeneral;
    // Cancel goes back to the settings as they are now.
    if (!isVisible()) applied_ = config_;
    // The output format may have changed since: the example shows its extension.
    shownameexample();
    nav_->setCurrentRow(page);
    // The list is tall enough for every entry, but scrolling keeps the row in view anyway.
    nav_->scrollToItem(nav_->item(page));
    // show() opens the dialog without a modal loop; raise and activateWindow bring it forward when
    // it is already open.
    show();
    raise();
    activateWindow();
}

void Tsettingsform::fillwma(const QStringList& codecs, WMAFormats formatsOf) {
    // Kept as the source of each codec's format list; fillwmaformats calls it with a codec index.
    wmaformats_ = std::move(formatsOf);
    {
        // Blocked so clearing and refilling do not fire wmacodecChange, which would zero the
        // stored format.
        const QSignalBlocker block(wmacodec_);
        wmacodec_->clear();
        wmacodec_->addItems(codecs);
    }
    wmanote_->setVisible(codecs.isEmpty());
    wmacodec_->setEnabled(!codecs.isEmpty());
    wmaformat_->setEnabled(!codecs.isEmpty());
    if (codecs.isEmpty()) {
        const QSignalBlocker block(wmaformat_);
        wmaformat_->clear();
        return;
    }
    // Keeps the stored codec in range: a stored 5 with 3 codecs becomes 2. This changes config_
    // but not applied_.
    config_.wmacodec = std::clamp<int32_t>(config_.wmacodec, 0, wmacodec_->count() - 1);
    {
        const QSignalBlocker block(wmacodec_);
        wmacodec_->setCurrentIndex(config_.wmacodec);
    }
    fillwmaformats(config_.wmacodec);
    // fillwmaformats selected row 0; the stored format then replaces it, clamped the same way (4
    // with 2 formats gives 1).
    if (wmaformat_->count() > 0) {
        config_.wmaformat = std::clamp<int32_t>(config_.wmaformat, 0, wmaformat_->count() - 1);
        const QSignalBlocker block(wmaformat_);
        wmaformat_->setCurrentIndex(config_.wmaformat);
    }
}

void Tsettingsform::navTreeView1Change() {
    const int row = nav_->currentRow();
    // The row is -1 when nothing is selected, and the page stays as it is.
    if (row >= 0) pages_->setCurrentIndex(row);
}

void Tsettingsform::fillamrbitrates(int rate) {
    // Without the block, adding items would select row 0 and indexList's handler would store 0 in
    // config_.amrbitrate. That would lose the stored bitrate during readconfig.
    const QSignalBlocker block(amrbitrate_);
    amrbitrate_->clear();
    // labels reads the bitrate list from a config, so a default one with only the rate set stands
    // for the chosen rate.
    TConfig atRate;
    atRate.amrsamplerate = rate;
    amrbitrate_->addItems(labels(atRate, "amrbitrate"));
    // Row 0 matches the 0 that amrsamplerateChange stores; readconfig then picks the stored row.
    amrbitrate_->setCurrentIndex(0);
}

void Tsettingsform::amrsamplerateChange(int index) {
    if (index < 0) return;
    // Uses the new index directly, so it does not depend on config_ being updated first.
    fillamrbitrates(index);
    config_.amrsamplerate = index;
    // The old index means another bitrate, or none, in the new list.
    config_.amrbitrate = 0;
}

void Tsettingsform::fillwmaformats(int codec) {
    const QSignalBlocker block(wmaformat_);
    wmaformat_->clear();
    // When no format source is set, the list stays empty.
    if (wmaformats_) wmaformat_->addItems(wmaformats_(codec));
    if (wmaformat_->count() > 0) wmaformat_->setCurrentIndex(0);
}

void Tsettingsform::wmacodecChange(int index) {
    if (index < 0) return;
    config_.wmacodec = index;
    fillwmaformats(index);
    // Zero matches row 0, which fillwmaformats just selected.
    config_.wmaformat = 0;
}

}  // namespace sonomorph
