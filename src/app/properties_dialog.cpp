/*
 * Shows one file's properties in a two-column tree: an "Audio format" group and a "Meta Data"
 * group of fixed rows, then any further tag fields, with a summary line of track and duration and
 * the file's cover picture below. setfilename drives each refresh: readproperties fills values_,
 * moreFields_, duration_ and track_ from a decoder the manager opens, buildrows turns them into
 * tree items, and showcover loads a picture. The constructor builds the rows once with empty
 * values only to size the list so every row fits.
 */
#include "app/properties_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "app/shell_services.h"
#include "engine/intake.h"
#include "formats/pictures.h"
#include "formats/reader_table.h"
#include "tags/tag_map.h"

namespace sonomorph {

namespace {

// Captions in row index order; buildrows puts the first kFormatRows of them in the format group
// and the rest in the meta group.
constexpr std::array<const char*, TPropertiesDialog::kRowCount> kRowNames{
    "Format", "Sample Rate", "Channels", "Bits per sample", "Title", "Artist",
    "Album",  "Year",        "Genre"};

// Fixed colours: group headers get white bold text on this background, and every second row of a
// group is shaded.
const QColor kGroupBackground(65, 108, 153);
const QColor kOddRowBackground(250, 250, 225);
constexpr int kCoverSize = 200;  // the longer side of the cover shown, in pixels

// Captions of the fields most files carry; any other field shows its own name.
constexpr std::pair<std::string_view, const char*> kFieldCaptions[] = {
    {"TITLE", "Title"},
    {"ARTIST", "Artist"},
    {"ALBUM", "Album"},
    {"ALBUMARTIST", "Album Artist"},
    {"TRACKNUMBER", "Track"},
    {"TRACKTOTAL", "Total Tracks"},
    {"DISCNUMBER", "Disc"},
    {"DISCTOTAL", "Total Discs"},
    {"DATE", "Date"},
    {"ORIGINALDATE", "Original Date"},
    {"GENRE", "Genre"},
    {"COMPOSER", "Composer"},
    {"PERFORMER", "Performer"},
    {"CONDUCTOR", "Conductor"},
    {"COMMENT", "Comment"},
    {"LYRICS", "Lyrics"},
    {"BPM", "BPM"},
    {"COMPILATION", "Compilation"},
    {"ISRC", "ISRC"},
    {"LABEL", "Label"},
    {"COPYRIGHT", "Copyright"},
    {"ENCODEDBY", "Encoded By"},
    {"GROUPING", "Grouping"},
    {"ALBUMSORT", "Album Sort Order"},
    {"ARTISTSORT", "Artist Sort Order"},
    {"ALBUMARTISTSORT", "Album Artist Sort Order"},
    {"TITLESORT", "Title Sort Order"},
    {"COMPOSERSORT", "Composer Sort Order"},
    {"MUSICBRAINZ_TRACKID", "MusicBrainz Recording Id"},
    {"MUSICBRAINZ_RELEASETRACKID", "MusicBrainz Track Id"},
    {"MUSICBRAINZ_ALBUMID", "MusicBrainz Release Id"},
    {"MUSICBRAINZ_ARTISTID", "MusicBrainz Artist Id"},
    {"MUSICBRAINZ_ALBUMARTISTID", "MusicBrainz Release Artist Id"},
    {"MUSICBRAINZ_RELEASEGROUPID", "MusicBrainz Release Group Id"},
    {"REPLAYGAIN_TRACK_GAIN", "ReplayGain Track Gain"},
    {"REPLAYGAIN_TRACK_PEAK", "ReplayGain Track Peak"},
    {"REPLAYGAIN_ALBUM_GAIN", "ReplayGain Album Gain"},
    {"REPLAYGAIN_ALBUM_PEAK", "ReplayGain Album Peak"},
};

// Only ASCII letters are raised, so other bytes, such as UTF-8 sequences, pass through unchanged:
// "flac" becomes "FLAC".
QString upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return QString::fromStdString(text);
}

}  // namespace

// A key sameTagKey matches to a known name gets its caption; any other key is shown as it was
// read.
QString fieldcaption(const std::string& key) {
    for (const auto& [name, caption] : kFieldCaptions)
        if (sameTagKey(name, key)) return QLatin1String(caption);
    return QString::fromStdString(key);
}

// 6 channels read "5.1" and 8 read "7.1"; any other count is shown as its number, so 2 reads "2".
QString channelstext(int channels) {
    if (channels == 6) return QStringLiteral("5.1");
    if (channels == 8) return QStringLiteral("7.1");
    return QString::number(channels);
}

TPropertiesDialog::TPropertiesDialog(const TDecManager& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("propertiesform"));
    setWindowTitle(QStringLiteral("File Properties"));
    // CustomizeWindowHint with only title and close hints leaves the dialog without minimize or
    // maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("properties"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("Properties"), QStringLiteral("Values")});
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list_->header()->setStretchLastSection(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Ok"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    cover_ = new QLabel(this);
    cover_->setObjectName(QStringLiteral("cover"));
    cover_->setAlignment(Qt::AlignCenter);
    cover_->hide();
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(summary_);
    layout->addWidget(cover_);
    layout->addWidget(buttons);

    // Every row in view without scrolling, and room for a long title, at any font size.
    buildrows();
    // The group items from buildrows plus one line per fixed row: with two groups and nine rows
    // the list is sized for eleven row heights, plus the header and both frame edges.
    const int rows = list_->topLevelItemCount() + kRowCount;
    list_->setMinimumHeight(list_->header()->sizeHint().height() + rows * list_->sizeHintForRow(0) +
                            2 * list_->frameWidth());
    // Room for about 56 average characters across both columns.
    list_->setMinimumWidth(list_->fontMetrics().averageCharWidth() * 56);
    resize(sizeHint());
}

void TPropertiesDialog::setfilename(const std::string& f) {
    // Cleared first, or the previous file's items would stay above the new ones; readproperties
    // must run before buildrows, which only reads the stored values.
    list_->clear();
    readproperties(f);
    buildrows();
    showcover(f);
    // Length and track number on a line of their own, beside the rows.
    QStringList summary;
    if (!track_.isEmpty()) summary << QStringLiteral("Track: %1").arg(track_);
    if (!duration_.isEmpty()) summary << QStringLiteral("Duration: %1").arg(duration_);
    summary_->setText(summary.join(QStringLiteral("    ")));
    summary_->setVisible(!summary.isEmpty());
}

void TPropertiesDialog::showcover(const std::string& f) {
    cover_->clear();
    cover_->hide();
    TPictureList pictures;
    readPictures(f, pictures);
    if (pictures.pictures.empty()) return;
    const auto front = std::find_if(pictures.pictures.begin(), pictures.pictures.end(),
                                    [](const TPicture& p) { return p.type == kFrontCover; });
    const TPicture& shown = front != pictures.pictures.end() ? *front : pictures.pictures.front();
    QPixmap image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(shown.data.data()),
                            static_cast<uint>(shown.data.size())))
        return;
    cover_->setPixmap(
        image.scaled(kCoverSize, kCoverSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    cover_->setToolTip(QStringLiteral("%1 x %2").arg(image.width()).arg(image.height()));
    cover_->show();
}

void TPropertiesDialog::readproperties(const std::string& f) {
    // Everything is reset so that a file that cannot be read shows none of the previous file's
    // values.
    values_ = {};
    moreFields_.clear();
    duration_.clear();
    track_.clear();
    std::string ext = fileExtension(f);
    // The row shows the extension without its first character, uppercased.
    if (!ext.empty()) ext.erase(0, 1);
    values_[kRowFormat] = upperAscii(ext);

    try {
        auto decoder = manager_.openDecoder(f);
        // A file no reader opens keeps only its Format row filled and no extra fields.
        if (!decoder || !decoder->isValid()) return;
        TagFrame tags;
        decoder->getTags(tags);
        values_[kRowSampleRate] = QString::number(decoder->getSampleRate()) + QStringLiteral(" Hz");
        values_[kRowChannels] = channelstext(decoder->getChannels());
        values_[kRowBits] = QString::number(decoder->getBitsPerSample());
        values_[kRowTitle] = QString::fromStdString(tags.title);
        values_[kRowArtist] = QString::fromStdString(tags.artist);
        values_[kRowAlbum] = QString::fromStdString(tags.album);
        values_[kRowYear] = QString::fromStdString(tags.year);
        values_[kRowGenre] = QString::fromStdString(tags.genre);
        duration_ = QString::fromStdString(formatduration(decoder->getDuration()));
        track_ = QString::fromStdString(tags.track);
        addmorefields(tags);
    } catch (...) {
        // A reader that fails while asked counts as unreadable; nothing may escape into
        // the event loop.
        const QString format = values_[kRowFormat];
        values_ = {};
        moreFields_.clear();
        duration_.clear();
        track_.clear();
        values_[kRowFormat] = format;
    }
}

void TPropertiesDialog::addmorefields(const TagFrame& tags) {
    // A field the rows above already show with the same text is not repeated.
    const std::pair<std::string_view, int> shown[] = {{tagkey::kTitle, kRowTitle},
                                                      {tagkey::kArtist, kRowArtist},
                                                      {tagkey::kAlbum, kRowAlbum},
                                                      {tagkey::kDate, kRowYear},
                                                      {tagkey::kGenre, kRowGenre}};
    for (const auto& entry : tags.fields.entries()) {
        QStringList values;
        for (const auto& value : entry.values) values << QString::fromStdString(value);
        const QString text = values.join(QStringLiteral("; "));
        // A field is skipped only when its key matches a fixed row and its joined text equals that
        // row's value; a TITLE holding "A" and "B" joins to "A; B", differs from a title row of
        // "A", and is listed.
        const bool repeated = std::any_of(std::begin(shown), std::end(shown), [&](const auto& s) {
            return sameTagKey(s.first, entry.key) && values_[s.second] == text;
        });
        if (!repeated) moreFields_.emplace_back(fieldcaption(entry.key), text);
    }
}

void TPropertiesDialog::buildrows() {
    // Builds a top-level group header: an icon from the theme with a fallback name, bold white
    // text on the group background in both columns.
    auto group = [this](const QString& text, const char* icon, const char* fallback) {
        auto* item = new QTreeWidgetItem(list_, {text});
        item->setIcon(0, themedIcon(icon, fallback));
        QFont bold = item->font(0);
        bold.setBold(true);
        for (int c = 0; c < 2; ++c) {
            item->setBackground(c, kGroupBackground);
            item->setForeground(c, Qt::white);
            item->setFont(c, bold);
        }
        return item;
    };
    QTreeWidgetItem* format = group(QStringLiteral("Audio format"), "audio-x-generic", "convert");
    QTreeWidgetItem* meta = group(QStringLiteral("Meta Data"), "document-properties", "properties");

    const QIcon rowIcon(QStringLiteral(":/icons/item.svg"));
    auto row = [&](QTreeWidgetItem* parent, const QString& caption, const QString& value,
                   int position) {
        auto* item = new QTreeWidgetItem(parent, {caption, value});
        item->setIcon(0, rowIcon);
        // Fixed colours both ways, so the text stays readable under a dark theme too.
        for (int c = 0; c < 2; ++c) {
            item->setForeground(c, Qt::black);
            // The shading alternates by position within a group, so each group starts unshaded;
            // the extra fields continue the meta group's count.
            item->setBackground(c, position % 2 == 1 ? kOddRowBackground : QColor(Qt::white));
        }
        return item;
    };
    for (int r = 0; r < kRowCount; ++r) {
        const bool isFormat = r < kFormatRows;
        row(isFormat ? format : meta, QLatin1String(kRowNames[r]), values_[r],
            isFormat ? r : r - kFormatRows);
    }
    for (std::size_t i = 0; i < moreFields_.size(); ++i) {
        const auto& [caption, value] = moreFields_[i];
        // Lyrics and long comments keep one line in the list; the tooltip holds them whole.
        QString line = value;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QTreeWidgetItem* item =
            row(meta, caption, line, kRowCount - kFormatRows + static_cast<int>(i));
        // A tooltip is set only when line breaks were flattened, holding the value with its lines
        // intact.
        if (line != value) item->setToolTip(1, value);
    }
    // The tree hides expansion controls, so its groups are opened here to show their rows.
    list_->expandAll();
}

}  // namespace sonomorph
