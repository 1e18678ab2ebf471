#pragma once
#include "Zoret_uBatch.h"
#include "Zoret_uStrs.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class TIniFile;

// The mass conversion window: the JPEG files of a folder with check boxes,
// the options, the output choice, Start and Cancel. The pictures are
// converted on worker threads while both windows stay usable; the list
// doubles as the report (sizes, change and status per file, totals below).
class TFormMassConvert : public QDialog {
    Q_OBJECT
public:
    explicit TFormMassConvert(QWidget* parent = nullptr);
    ~TFormMassConvert() override;

    // Columns of the list.
    enum { colFile = 0, colOriginalSize, colNewSize, colChange, colStatus, colCount };

    // Lists the files (names in folder, all checked, the selected one
    // first; -1 for none), takes the options, and reads the remembered
    // choices from the settings (which may be null). Nothing while running.
    void Prepare(const std::string& folder, const std::vector<std::string>& names, int selected,
                 const TBatchOptions& options, TIniFile* settings);
    // Re-captions the window and rewrites the report in the language.
    void SetLanguage(TLang lang);
    TLang Lang() const { return FLang; }

    // The options as the controls now say.
    TBatchOptions Options() const;
    bool Running() const { return FRun != nullptr; }
    // The converter of the pictures (tests replace it).
    void SetEncoder(TBatchEncoder encoder) { FEncoder = std::move(encoder); }
    // Worker threads of a run (default: one per core).
    void SetJobs(int jobs) { FJobs = jobs; }
    // Called with the path of every file written.
    std::function<void(const std::string&)> OnWritten;
    // Called when F12 is pressed in the window (the language switch).
    std::function<void()> OnLanguageKey;

    // Controls, by name.
    QTreeWidget* lvFiles = nullptr;
    QGroupBox* gbOptions = nullptr;
    QLabel* laQuality = nullptr;
    QSpinBox* edQuality = nullptr;
    QLabel* laColors = nullptr;
    QComboBox* cbColors = nullptr;
    QLabel* laSepiaDepth = nullptr;
    QSpinBox* edSepiaDepth = nullptr;
    QLabel* laSize = nullptr;
    QComboBox* cbSizeRule = nullptr;
    QSpinBox* edWidth = nullptr;
    QSpinBox* edHeight = nullptr;
    QCheckBox* chkProgressive = nullptr;
    QCheckBox* chkKeepMetadata = nullptr;
    QCheckBox* chkOptimizedCoding = nullptr;
    QCheckBox* chkSmallestCoding = nullptr;
    QCheckBox* chkSkipLarger = nullptr;
    QCheckBox* chkPreserveTimes = nullptr;
    // The optimizer modes.
    QCheckBox* chkLossless = nullptr;
    QCheckBox* chkMaxQuality = nullptr;  // the quality box is the cap
    QLabel* laTargetSize = nullptr;
    QLineEdit* edTargetSize = nullptr;
    QCheckBox* chkDryRun = nullptr;
    QCheckBox* chkReplace = nullptr;
    QCheckBox* chkReplaceLinked = nullptr;
    QGroupBox* gbOutput = nullptr;
    QRadioButton* rbOutBeside = nullptr;
    QRadioButton* rbOutFolder = nullptr;
    QLineEdit* edOutFolder = nullptr;
    QPushButton* btBrowse = nullptr;
    QProgressBar* pbProgress = nullptr;
    QLabel* laProgress = nullptr;
    QLabel* laTotals = nullptr;
    QPushButton* btStart = nullptr;
    QPushButton* btCancel = nullptr;

signals:
    // A run ended (finished or cancelled); its report is complete.
    void RunFinished();

public slots:
    // Converts the checked files. Refuses (on the progress line) when none
    // is checked or the output folder cannot take the pictures.
    void btStartClick();
    // While running: stops after the pictures in progress. Otherwise
    // closes the window.
    void btCancelClick();
    void btBrowseClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString Text(int row) const;
    void EnableChoices(bool enable);
    void UpdateSizeBoxes();
    // Enables the choices that the optimizer modes leave open.
    void UpdateModeChoices();
    QString ModeText(int row) const;
    // Takes the results that are ready and shows them.
    void Poll();
    void ShowResult(int row);
    void ShowTotals();
    void RememberChoices();
    // The Cancel button reads Close once a run has ended.
    void UpdateCancelButton();
    // Whether the pictures can go into the output folder: a missing one is
    // made when the user agrees, and one that takes no new file is refused
    // (on the progress line) before anything runs.
    bool OutputFolderReady(const std::string& folder);

    TLang FLang = lgPTBR;
    std::string FFolder;
    TIniFile* FSettings = nullptr;
    TBatchEncoder FEncoder;
    int FJobs = 0;
    std::unique_ptr<TBatchRun> FRun;
    QTimer* FPoll = nullptr;
    // Per list row: the result of the last run (when it reached the row).
    std::vector<TBatchResult> FResults;
    std::vector<bool> FHasResult;
    // The list rows of the current run's pictures, in run order.
    std::vector<int> FRunRows;
    size_t FTaken = 0;
    TBatchTotals FTotals;
    bool FHaveTotals = false;
    // The last run was a dry run / replaced the originals.
    bool FResultsDryRun = false;
    bool FResultsReplaced = false;
    TBatchProgress FProgress;
};
