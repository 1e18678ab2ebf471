#pragma once
#include "Zoret_uEngineHost.h"
#include "Zoret_uJgpHelper.h"
#include "Zoret_uMainView.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSplitter;
class QStatusBar;
class TFileListBox;
class TFolderTree;
class TFormMassConvert;
class TImage;
class TIniFile;
class TKeyPreview;
class TLabel;
class TLinkedScrollPanes;
class TSaveDialog;
class TSizeBox;
class TTrackBar;

// The program's main window: folder tree and file list on the left; the
// information groups, the option controls and the two picture panes on the
// right; the status line and the menu. It owns the engine and the settings.
class TFormMain : public QMainWindow, public TEngineHost {
    Q_OBJECT
public:
    // exeFileName is the program file beside which the settings live; empty
    // means the running program's own file.
    explicit TFormMain(const std::string& exeFileName = std::string(), QWidget* parent = nullptr);
    ~TFormMain() override;

    static constexpr const char* Title = "Zoret Kantrel (1.2)";

    // The width and height presets of the size boxes.
    static const int WidthPresets[21];
    static const int HeightPresets[26];
    // The manual ticks of the quality track bar.
    static const int QualityTicks[13];

    T2JpgHelper& Helper() { return *FHelper; }
    T2JpgHelper* Engine() override { return FHelper.get(); }
    TIniFile& Settings() { return *FSettings; }
    // The settings file's path, and the program's folder (with "/").
    const std::string& SettingsFileName() const { return FSettingsFileName; }
    const std::string& ExeFolder() const { return FExeFolder; }

    // The size boxes' lists (the boxes keep them in numeric order).
    void FillSizePresets();
    void SortComboNumerically(TSizeBox* cb);
    void SelectSizeInCombo(int n, TSizeBox* cb);
    int CompareSizeValues(int a, int b);

    void LoadSettings();
    void SaveSettings();

    // The folder tree's selected folder as a path ("" for none), and
    // setting it.
    std::string TreePath() const;
    // True until the restored folder has been brought into view.
    bool TreeRevealPending() const;
    // A folder the tree cannot show is listed all the same.
    void SetTreePath(const std::string& path);

    // Controls, by name.
    QGroupBox* gbDriveFoldersFiles = nullptr;
    TFolderTree* ShellTreeFolders = nullptr;
    QSplitter* splArquivos = nullptr;
    TFileListBox* lbFiles = nullptr;
    QSplitter* splImagem = nullptr;
    QWidget* paImagens = nullptr;
    QFrame* paJpgInfos = nullptr;
    QFrame* paJpgXYQ = nullptr;
    QGroupBox* gbOptQuality = nullptr;
    TTrackBar* trbOptQuality = nullptr;
    QGroupBox* gbOptResize = nullptr;
    QLabel* laOptResizeX = nullptr;
    QLabel* laOptResizeY = nullptr;
    TSizeBox* cbOptResizeX = nullptr;
    TSizeBox* cbOptResizeY = nullptr;
    QGroupBox* gbOptZoom = nullptr;
    QComboBox* cbOptZoom = nullptr;
    QGroupBox* gbInfoOriginal = nullptr;
    TLabel* laInfoOColors = nullptr;
    TLabel* laInfoOSize = nullptr;
    QGroupBox* gbInfoAltered = nullptr;
    TLabel* laInfoAColors = nullptr;
    TLabel* laInfoASize = nullptr;
    QScrollArea* scbJpgOriginal = nullptr;
    TImage* imJpgOriginal = nullptr;
    QSplitter* splJpgs = nullptr;
    QScrollArea* scbJpgAltered = nullptr;
    TImage* imJpgAltered = nullptr;
    QStatusBar* stbStatus = nullptr;
    QMenuBar* mmMainMenu = nullptr;
    TSaveDialog* dlgSave = nullptr;

    QMenu* menuFile = nullptr;
    QAction* mnFileSave = nullptr;
    QAction* mnFileExportBMP = nullptr;
    QAction* mnFileMassConvert = nullptr;
    QAction* mnSeparator1 = nullptr;
    QAction* mnExit = nullptr;
    QMenu* menuZoom = nullptr;
    QAction* mnZoom25 = nullptr;
    QAction* mnZoom50 = nullptr;
    QAction* mnZoom75 = nullptr;
    QAction* mnZoom100 = nullptr;
    QAction* mnZoom200 = nullptr;
    QAction* mnZoom400 = nullptr;
    QAction* mnZoomFit = nullptr;
    QMenu* menuColors = nullptr;
    QAction* mnColorRGB24Bits = nullptr;
    QAction* mnColorRGB8bits = nullptr;
    QAction* mnColorGray = nullptr;
    QAction* mnColorSepia = nullptr;
    QMenu* menuJpgOpt = nullptr;
    QAction* mnOptProgressive = nullptr;
    QAction* mnOptIncrementalDisplay = nullptr;
    QAction* mnOptKeepMetadata = nullptr;
    QAction* mnOptOptimizedCoding = nullptr;
    QAction* mnOptStandardCoding = nullptr;
    QAction* mnOptSmallestCoding = nullptr;
    QMenu* menuHelp = nullptr;
    QMenu* mnLanguage = nullptr;
    QAction* mnLangPTBR = nullptr;
    QAction* mnLangEN = nullptr;
    QAction* mnSeparator2 = nullptr;
    QAction* mnAbout = nullptr;

signals:
    // The window was closed (the program ends).
    void Closed();

public slots:
    void lbFilesChange();
    // The list found the selected file gone from its folder, or back: the
    // panes keep what they show, and the status line notes it when it is
    // the shown file.
    void lbFilesSelectedGone(const QByteArray& name);
    void lbFilesSelectedBack(const QByteArray& name);
    // A click on the selected file loads it again when the disk no longer
    // holds what the panes show (it was changed, replaced or written over)
    // or when its last load failed.
    void lbFilesReselect();
    void ShellTreeFoldersChange();
    void trbOptQualityChange();
    void menuZoomClick(QAction* sender);
    void cbOptZoomChange(int index);
    void mColorClick(QAction* sender);
    void mnOptProgressiveClick();
    void mnOptIncrementalDisplayClick();
    void mnOptKeepMetadataClick();
    void mnOptOptimizedCodingClick();
    void mnLangClick(QAction* sender);
    void mnAboutClick();
    void mnExitClick();
    void mnFileSaveClick();
    void mnFileExportBMPClick();
    // Opens the mass conversion window over the file list's folder, with
    // the current options (its list is kept while a run goes on).
    void mnFileMassConvertClick();
    // Shows the mass conversion window with these files of a folder (the
    // selected one first; -1 for none) and the current options, unless a
    // run is going on.
    void ShowMassConvert(const std::string& folder, const std::vector<std::string>& names, int selected);

public:
    // A key that passed a size box's filter, with its virtual-key code:
    // Enter applies the typed size.
    void cbOptResizeXKeyDown(int key);
    void cbOptResizeYKeyDown(int key);
    // An item chosen from a size box's list.
    void cbOptResizeXClick();
    void cbOptResizeYClick();
    // Applies the number typed in the width (true) or height (false) box;
    // a box that holds no number gives the original pane's displayed size.
    void ApplyTypedSize(bool width);


    // The proposal of the export command for a selected file: its path
    // with the extension replaced by ".bmp".
    static std::string BitmapNameFor(const std::string& fileName);
    // Adds a file just written to the file list, at its sorted place, when
    // it lies in the listed folder and is not listed yet.
    void ListSavedFile(const std::string& path);
    // The file the save and export proposals start from: the selected one,
    // or the shown one when it has left its folder.
    std::string ProposalSource() const;

    // The mass conversion window, once opened.
    TFormMassConvert* FormMassConvert = nullptr;

    // Opening from outside the window (the command line, a drop): a
    // picture is shown in its folder (tree and file list go there) and
    // selected, which loads it as a click would; a folder is shown. A path
    // that is missing or no picture the list shows is handed to the engine,
    // which reports it on the status line as it does for such a file
    // chosen in the list.
    void OpenPath(const std::string& path);
    // What a drop of these data opens: the folders and the files that the
    // file list would show among the dropped local files, in their order;
    // empty when the drop is to be refused. The first is opened; several
    // pictures are offered to the mass conversion as well.
    std::vector<std::string> DropTargets(const QMimeData* data) const;

    // The window's size, position, maximised state and divider positions
    // in the settings file (written with the other settings at exit), and
    // restored from it; without them, or when they no longer fit a screen,
    // the window opens centred at a size in proportion to its design.
    void SaveWindowLayout();
    void RestoreWindowLayout();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The picture panes' restored divider, applied until the window has
    // settled after showing (each resize halves the panes otherwise).
    void ApplyRestoredPaneSplit();

protected:
    // The window's key preview: every key pressed in the window, before the
    // control that has the focus. True when the key is consumed.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Ctrl+Left / Ctrl+Right move the quality by one. True when consumed.
    bool trbOptQualityKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Halves the height below the information panel between the panes.
    void FormResize();
    // A picture pane changed its size: the engine learns their room.
    void PaneResized();
    // The status texts of the two panes' progress reports.
    void imJpgOriginalProgress(TProgressStage stage, uint8_t percent, bool redrawNow, const std::string& msg);
    void imJpgAlteredProgress(TProgressStage stage, uint8_t percent, bool redrawNow, const std::string& msg);

    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    // Keeps the option groups' controls clear of the groups' titles and
    // frame lines.
    void PlaceOptionControls();
    void FormCreate();
    void FormDestroy();

    TMainView FView;
    std::unique_ptr<T2JpgHelper> FHelper;
    std::unique_ptr<TIniFile> FSettings;
    QActionGroup* FZoomGroup = nullptr;
    QActionGroup* FColorGroup = nullptr;
    QActionGroup* FLangGroup = nullptr;
    QActionGroup* FCodingGroup = nullptr;
    // The two picture panes, scrolled together by their bars and the wheel.
    TLinkedScrollPanes* FPanes = nullptr;
    // The window-wide keys, seen before the focused control.
    std::unique_ptr<TKeyPreview> FKeyPreview;
    // Save (1) or export (2) asked for while the picture it writes was
    // still being made: its dialog opens once the picture is shown.
    int FDeferredWrite = 0;
    // The engine began or ended its work: the busy cue over the panes, and
    // a save or export that waited for it.
    void EngineBusyChanged(bool busy);
    // Divider positions to apply when the window shows: the left column's
    // width, the folder tree's height and the original pane's height (held
    // until the window has settled); -1 for none.
    std::array<int, 3> FRestoredSplits{-1, -1, -1};
    bool FWasShown = false;
    std::string FExeFileName;
    std::string FExeFolder;
    std::string FSettingsFileName;
};

// The program's main window, once created.
extern TFormMain* FormMain;
