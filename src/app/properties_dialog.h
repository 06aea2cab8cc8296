#pragma once
// The file properties dialog: audio format and main tags of one source file, read
// through the decoder manager.

#include <QDialog>
#include <QString>
#include <array>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTreeWidget;

namespace sonomorph {

class TDecManager;
struct TagFrame;

/// The value shown for a channel count: "5.1" for 6, "7.1" for 8, else the number.
QString channelstext(int channels);

class TPropertiesDialog : public QDialog {
    Q_OBJECT
  public:
    /// Child rows in display order: four under "Audio format", five under "Meta Data".
    enum Row {
        kRowFormat = 0,
        kRowSampleRate,
        kRowChannels,
        kRowBits,
        kRowTitle,
        kRowArtist,
        kRowAlbum,
        kRowYear,
        kRowGenre,
        kRowCount
    };
    static constexpr int kFormatRows = kRowTitle;

    /// `manager` must outlive the dialog. Created hidden; main thread only.
    explicit TPropertiesDialog(const TDecManager& manager, QWidget* parent = nullptr);

    /// Rebuilds the list for file `f`. A file that no reader opens, or whose reader is
    /// not valid, shows its format and nothing else; there is no message.
    void setfilename(const std::string& f);

    QTreeWidget* list() const { return list_; }
    /// The file's front cover (else its first picture), hidden when it has none.
    QLabel* cover() const { return cover_; }
    /// The values of the file last set, one per Row.
    const std::array<QString, kRowCount>& values() const { return values_; }
    /// The rest of the file's tag fields, shown under the rows: caption and value (several
    /// values joined by "; "), in the file's order.
    const std::vector<std::pair<QString, QString>>& moreFields() const { return moreFields_; }
    /// The file's length ("hh:mm:ss") and track number, shown on a line below the rows;
    /// empty when unreadable or untold.
    const QString& duration() const { return duration_; }
    const QString& track() const { return track_; }
    QLabel* summary() const { return summary_; }

  private:
    void readproperties(const std::string& f);
    void buildrows();
    void addmorefields(const TagFrame& tags);
    void showcover(const std::string& f);

    const TDecManager& manager_;
    QTreeWidget* list_ = nullptr;
    QLabel* cover_ = nullptr;
    std::array<QString, kRowCount> values_;
    std::vector<std::pair<QString, QString>> moreFields_;
    QString duration_;
    QString track_;
    QLabel* summary_ = nullptr;
};

/// The caption the dialog shows for a tag field: "Album Artist" for ALBUMARTIST, the
/// name itself for a field it has no caption for.
QString fieldcaption(const std::string& key);

}  // namespace sonomorph
