#pragma once
#include "Zoret_uJgpHelper.h"
#include "Zoret_uMainView.h"

#include <QMainWindow>
#include <QSet>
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
class QFileSystemModel;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSplitter;
class QStatusBar;
class QTimer;
class QTreeView;
class QWheelEvent;
class TFileListBox;
class TFormMassConvert;
class TImage;
class TIniFile;
class TLabel;
class TSaveDialog;
class TTrackBar;

// The program's main window: folder tree and file list on the left; the
// information groups, the option controls and the two picture panes on the
// right; the status line and the menu. It owns the engine and the settings.
class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    // exeFileName is the program file beside which the settings live; empty
    // means the running program's own file.
    explicit TFormMain(const std::string& exeFileName = std::string(), QWidget* parent = nullptr);
    ~TFormMain() override;

    static constexpr const char* Title = "Zoret Kantrel (1.2)";
    static constexpr const char* SettingsSection = "ZORET";

    // The width and height presets of the size boxes.
    static const int WidthPresets[21];
    static const int HeightPresets[26];
    // The manual ticks of the quality track bar.
    static const int QualityTicks[13];

    T2JpgHelper& Helper() { return *FHelper; }
    TIniFile& Settings() { return *FSettings; }
    // The settings file's path, and the program's folder (with "/").
    const std::string& SettingsFileName() const { return FSettingsFileName; }
    const std::string& ExeFolder() const { return FExeFolder; }

    void FillSizePresets();
    void SortComboNumerically(QComboBox* cb);
    void SelectSizeInCombo(int n, QComboBox* cb);
    int CompareSizeValues(int a, int b);

    void LoadSettings();
    void SaveSettings();

    // The folder tree's selected folder as a path ("" for none), and
    // setting it.
    std::string TreePath() const;
    // True until the restored folder has been brought into view.
    bool TreeRevealPending() const { return FScrollTreePending; }
    void SetTreePath(const std::string& path);

    // Controls, by name.
    QGroupBox* gbDriveFoldersFiles = nullptr;
    QTreeView* ShellTreeFolders = nullptr;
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
    QComboBox* cbOptResizeX = nullptr;
    QComboBox* cbOptResizeY = nullptr;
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
    // The keypad and quality-bar keys work on Qt key codes; these are the
    // virtual-key codes of the size boxes' key filter (Backspace 8, Enter
    // 13, ... F12 123), 0 for a key that has none of the allowed ones.
    static int SizeBoxKeyCode(int key, Qt::KeyboardModifiers modifiers);
    // Replaces a key code that the size boxes do not take by 0.
    static void FilterSizeKey(int& key);
    // Applies the number typed in the width (true) or height (false) box;
    // a box that holds no number gives the original pane's displayed size.
    void ApplyTypedSize(bool width);

    // Brings the engine in line with the controls after a recompression:
    // input handled while it ran (the engine ignores options and loads while
    // busy) is applied then, all of it in one more run, the latest state
    // winning. Every handler that drives the engine ends with it; nothing
    // while a run is still going on.
    void CatchUpWithControls();
    // The options as the controls show them.
    T2JpgHelper::TOptionValues ControlOptions() const;
    // Qt's own texts (dialog buttons, questions) in the language.
    static void SwitchQtTranslations(TLang lang);

    // The picture pane whose client area (without its scroll bars) holds
    // the screen point, or nullptr.
    QScrollArea* ScrollBoxAt(const QPoint& globalPos) const;
    // Scrolls both panes vertically by the same number of pixels.
    void ScrollPanesBy(int pixels);
    // The proposal of the export command for a selected file: its path
    // with the extension replaced by ".bmp".
    static std::string BitmapNameFor(const std::string& fileName);
    // Adds a file just written to the file list when it lies in the listed
    // folder and is not listed yet.
    void ListSavedFile(const std::string& path);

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
    // Settings keys of the window layout.
    static const char* const LayoutKeys[8];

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
    // A key pressed in a size box: the key filter, Enter, and the typed
    // character. True when the box must not see the key.
    bool SizeBoxKeyPress(QComboBox* box, QKeyEvent* event);
    // Wheel turned over any control of the window. True when consumed.
    bool HandleMouseWheel(QWheelEvent* event);
    // Halves the height below the information panel between the panes.
    void FormResize();
    // The status texts of the two panes' progress reports.
    void imJpgOriginalProgress(TProgressStage stage, uint8_t percent, bool redrawNow, const std::string& msg);
    void imJpgAlteredProgress(TProgressStage stage, uint8_t percent, bool redrawNow, const std::string& msg);

    bool eventFilter(QObject* watched, QEvent* event) override;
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
    // Expands the tree down to its selected folder and scrolls that folder
    // to the top; true when it is in view with every folder above it read.
    bool RevealTreeFolder();
    void StopRevealingTreeFolder();
    // A user's scroll action on one pane's scroll bar: the other pane
    // follows to the same offset.
    void FollowScroll(QScrollArea* from, Qt::Orientation orientation, int position);
    void InstallPaneFollowing();

    TMainView FView;
    std::unique_ptr<T2JpgHelper> FHelper;
    std::unique_ptr<TIniFile> FSettings;
    QFileSystemModel* FFolderModel = nullptr;
    QActionGroup* FZoomGroup = nullptr;
    QActionGroup* FColorGroup = nullptr;
    QActionGroup* FLangGroup = nullptr;
    bool FScrollTreePending = false;
    QSet<QString> FLoadedFolders;
    QTimer* FRevealTimer = nullptr;
    // Wheel turns of smooth-scrolling devices, gathered into whole notches.
    int FWheelRest = 0;
    // Input the engine could not take while it was busy.
    bool FFilePending = false;
    bool FSizePending = false;
    bool FPendingSizeIsWidth = true;
    int FPendingSize = 0;
    bool FCatchingUp = false;
    T2JpgHelper::TOptionValues FLastWanted;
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
