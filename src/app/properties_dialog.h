#pragma once
// The file properties dialog: audio format and main tags of one source file, read
// through the decoder manager.

#include <QDialog>
#include <QString>
#include <array>
#include <string>

class QLabel;
class QTreeWidget;

namespace sonomorph {

class TDecManager;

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

  private:
    void readproperties(const std::string& f);
    void buildrows();
    void showcover(const std::string& f);

    const TDecManager& manager_;
    QTreeWidget* list_ = nullptr;
    QLabel* cover_ = nullptr;
    std::array<QString, kRowCount> values_;
};

}  // namespace sonomorph
