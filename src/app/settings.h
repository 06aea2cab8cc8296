#pragma once
// The settings dialog: general options and the options of every encoder. Each control
// writes into the settings record the moment it changes; "Ok" only closes the dialog.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/name_pattern.h"
#include "platform/config.h"
#include "tags/tag_frame.h"

class QCheckBox;
class QLineEdit;
class QHBoxLayout;
class QSpinBox;
class QComboBox;
class QLabel;
class QListWidget;
class QSlider;
class QSpinBox;
class QStackedWidget;

namespace sonomorph {

class Tsettingsform : public QDialog {
    Q_OBJECT
  public:
    /// Navigation entries; an encoder's page is 1 + its output format index.
    enum Page {
        kPageGeneral = 0,
        kPageMP3,
        kPageWMA,
        kPageOGG,
        kPageWAV,
        kPageAMR,
        kPageFLAC,
        kPageAPE,
        kPageAAC,
        kPageOPUS,
        kPageAbout,
        kPageCount
    };

    /// The WMA format descriptions of one codec; rebuilds whatever table goes with them.
    using WMAFormats = std::function<QStringList(int codec)>;

    /// Reads `config` into the controls. `config` must outlive the dialog; `version` is
    /// the file version shown on the about page. Created hidden; main thread only.
    Tsettingsform(TConfig& config, const QString& version, QWidget* parent = nullptr);

    /// Copies every field of the record into its control. Not a change of the user:
    /// nothing is written back.
    void readconfig();

    /// Selects navigation entry `page` (outside 0..PageCount-1: the general page), keeps
    /// it in view, and shows the dialog without making it modal.
    void showpage(int page);

    /// Apply: stores the settings as they are now and keeps the dialog open; Cancel goes
    /// back to them. OK stores and closes.
    void apply();
    void accept() override;
    /// Cancel (or closing the window): the settings go back to what they were when the
    /// dialog opened or was last applied.
    void reject() override;

    /// Builds the naming pattern's example from `source` and its `tags` (the list's first
    /// entry); an empty `source` shows it on made-up tags.
    void setnameexample(const std::string& source, const TagFrame& tags);

    /// Fills the WMA codec list and selects the saved codec and format, each brought
    /// inside its list. `formatsOf` is asked again whenever another codec is picked.
    void fillwma(const QStringList& codecs, WMAFormats formatsOf);

    QCheckBox* openfolder() const { return openfolder_; }
    QListWidget* navigation() const { return nav_; }
    QStackedWidget* pages() const { return pages_; }
    QComboBox* wmacodec() const { return wmacodec_; }
    QComboBox* wmaformat() const { return wmaformat_; }
    QLineEdit* namepattern() const { return namepattern_; }
    QLabel* nameexample() const { return nameexample_; }

  private:
    QWidget* generalPage();
    QWidget* mp3Page();
    QWidget* wmaPage();
    QWidget* oggPage();
    QWidget* wavPage();
    QWidget* amrPage();
    QWidget* flacPage();
    QWidget* apePage();
    QWidget* aacPage();
    QWidget* opusPage();
    QWidget* aboutPage(const QString& version);
    QHBoxLayout* coverArtRow();
    QWidget* namingRows();
    void shownameexample();

    QComboBox* indexList(const char* name, const QStringList& items, int32_t TConfig::*field);
    QCheckBox* flagBox(const char* name, const QString& caption, bool TConfig::*field);
    QSlider* positionSlider(const char* name, int min, int max, int32_t TConfig::*field);
    QWidget* sliderWithReadout(QSlider* slider);
    QSpinBox* numberBox(const char* name, int min, int max, int32_t TConfig::*field);
    QWidget* compressionSlider(QSlider* slider);

    void navTreeView1Change();
    void amrsamplerateChange(int index);
    void wmacodecChange(int index);
    void fillamrbitrates(int rate);
    void fillwmaformats(int codec);

    TConfig& config_;
    TConfig applied_;       // what Cancel goes back to
    bool loading_ = false;  // readconfig is setting the sliders

    // Controls whose value goes into one field unchanged.
    std::vector<std::pair<QComboBox*, int32_t TConfig::*>> indexes_;
    std::vector<std::pair<QCheckBox*, bool TConfig::*>> flags_;
    std::vector<std::pair<QSlider*, int32_t TConfig::*>> positions_;
    std::vector<std::pair<QSpinBox*, int32_t TConfig::*>> numbers_;

    QListWidget* nav_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QCheckBox* openfolder_ = nullptr;
    QSpinBox* coverartlimit_ = nullptr;
    QComboBox* amrsamplerate_ = nullptr;
    QComboBox* amrbitrate_ = nullptr;
    QComboBox* wmacodec_ = nullptr;
    QComboBox* wmaformat_ = nullptr;
    QLabel* wmanote_ = nullptr;
    WMAFormats wmaformats_;
    QLineEdit* namepattern_ = nullptr;
    QLabel* nameexample_ = nullptr;
    std::string examplesource_;  // path the example is named after
    TagFrame exampletags_;
};

}  // namespace sonomorph
