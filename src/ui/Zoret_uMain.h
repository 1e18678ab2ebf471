#pragma once
#include "Zoret_uJgpHelper.h"
#include "Zoret_uMainView.h"

#include <QMainWindow>

#include <memory>
#include <string>

class QAction;
class QActionGroup;
class QComboBox;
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
class TFileListBox;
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
    void SetTreePath(const std::string& path);

    // Controls, by name.
    QGroupBox* gbDriveFoldersFiles;
    QTreeView* ShellTreeFolders;
    QSplitter* splArquivos;
    TFileListBox* lbFiles;
    QSplitter* splImagem;
    QWidget* paImagens;
    QFrame* paJpgInfos;
    QFrame* paJpgXYQ;
    QGroupBox* gbOptQuality;
    TTrackBar* trbOptQuality;
    QGroupBox* gbOptResize;
    QLabel* laOptResizeX;
    QLabel* laOptResizeY;
    QComboBox* cbOptResizeX;
    QComboBox* cbOptResizeY;
    QGroupBox* gbOptZoom;
    QComboBox* cbOptZoom;
    QGroupBox* gbInfoOriginal;
    TLabel* laInfoOColors;
    TLabel* laInfoOSize;
    QGroupBox* gbInfoAltered;
    TLabel* laInfoAColors;
    TLabel* laInfoASize;
    QScrollArea* scbJpgOriginal;
    TImage* imJpgOriginal;
    QSplitter* splJpgs;
    QScrollArea* scbJpgAltered;
    TImage* imJpgAltered;
    QStatusBar* stbStatus;
    QMenuBar* mmMainMenu;
    TSaveDialog* dlgSave;

    QMenu* menuFile;
    QAction* mnFileSave;
    QAction* mnFileExportBMP;
    QAction* mnSeparator1;
    QAction* mnExit;
    QMenu* menuZoom;
    QAction* mnZoom25;
    QAction* mnZoom50;
    QAction* mnZoom75;
    QAction* mnZoom100;
    QAction* mnZoom200;
    QAction* mnZoom400;
    QMenu* menuColors;
    QAction* mnColorRGB24Bits;
    QAction* mnColorRGB8bits;
    QAction* mnColorGray;
    QAction* mnColorSepia;
    QMenu* menuJpgOpt;
    QAction* mnOptProgressive;
    QAction* mnOptIncrementalDisplay;
    QMenu* menuHelp;
    QMenu* mnLanguage;
    QAction* mnLangPTBR;
    QAction* mnLangEN;
    QAction* mnSeparator2;
    QAction* mnAbout;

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
    void mnLangClick(QAction* sender);
    void mnExitClick();

protected:
    // The window's key preview: every key pressed in the window, before the
    // control that has the focus. True when the key is consumed.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void FormCreate();
    void FormDestroy();
    // Expands the tree down to its selected folder and scrolls that folder
    // to the top.
    void RevealTreeFolder();

    TMainView FView;
    std::unique_ptr<T2JpgHelper> FHelper;
    std::unique_ptr<TIniFile> FSettings;
    QFileSystemModel* FFolderModel = nullptr;
    QActionGroup* FZoomGroup = nullptr;
    QActionGroup* FColorGroup = nullptr;
    QActionGroup* FLangGroup = nullptr;
    bool FScrollTreePending = false;
    QTimer* FRevealTimer = nullptr;
    std::string FExeFileName;
    std::string FExeFolder;
    std::string FSettingsFileName;
};

// The program's main window, once created.
extern TFormMain* FormMain;
