#include "app/properties_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell_services.h"
#include "formats/pictures.h"
#include "formats/reader_table.h"

namespace sonomorph {

namespace {

constexpr std::array<const char*, TPropertiesDialog::kRowCount> kRowNames{
    "Format", "Sample Rate", "Channels", "Bits per sample", "Title", "Artist",
    "Album",  "Year",        "Genre"};

const QColor kGroupBackground(65, 108, 153);
const QColor kOddRowBackground(250, 250, 225);
constexpr int kCoverSize = 200;  // the longer side of the cover shown, in pixels

QString upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return QString::fromStdString(text);
}

}  // namespace

QString channelstext(int channels) {
    if (channels == 6) return QStringLiteral("5.1");
    if (channels == 8) return QStringLiteral("7.1");
    return QString::number(channels);
}

TPropertiesDialog::TPropertiesDialog(const TDecManager& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("propertiesform"));
    setWindowTitle(QStringLiteral("File Properties"));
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

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(cover_);
    layout->addWidget(buttons);

    // Every row in view without scrolling, and room for a long title, at any font size.
    buildrows();
    const int rows = list_->topLevelItemCount() + kRowCount;
    list_->setMinimumHeight(list_->header()->sizeHint().height() + rows * list_->sizeHintForRow(0) +
                            2 * list_->frameWidth());
    list_->setMinimumWidth(list_->fontMetrics().averageCharWidth() * 56);
    resize(sizeHint());
}

void TPropertiesDialog::setfilename(const std::string& f) {
    list_->clear();
    readproperties(f);
    buildrows();
    showcover(f);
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
    values_ = {};
    std::string ext = fileExtension(f);
    if (!ext.empty()) ext.erase(0, 1);
    values_[kRowFormat] = upperAscii(ext);

    try {
        auto decoder = manager_.openDecoder(f);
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
    } catch (...) {
        // A reader that fails while asked counts as unreadable; nothing may escape into
        // the event loop.
        const QString format = values_[kRowFormat];
        values_ = {};
        values_[kRowFormat] = format;
    }
}

void TPropertiesDialog::buildrows() {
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
    for (int row = 0; row < kRowCount; ++row) {
        QTreeWidgetItem* parent = row < kFormatRows ? format : meta;
        const int position = row < kFormatRows ? row : row - kFormatRows;
        auto* item = new QTreeWidgetItem(parent, {QLatin1String(kRowNames[row]), values_[row]});
        item->setIcon(0, rowIcon);
        // Fixed colours both ways, so the text stays readable under a dark theme too.
        for (int c = 0; c < 2; ++c) {
            item->setForeground(c, Qt::black);
            item->setBackground(c, position % 2 == 1 ? kOddRowBackground : QColor(Qt::white));
        }
    }
    list_->expandAll();
}

}  // namespace sonomorph
