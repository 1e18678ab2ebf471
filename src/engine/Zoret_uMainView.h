#pragma once
// The controls of the main window that the engine reads and writes. The
// window fills one of these with pointers to its own controls; tests fill
// one with stand-alone widgets.

class QAction;
class QComboBox;
class QGroupBox;
class QStatusBar;
class QWidget;
class TImage;
class TLabel;
class TSizeBox;
class TTrackBar;

struct TMainView {
    // The window that owns the controls (parent of message boxes).
    QWidget* Window = nullptr;

    QGroupBox* gbInfoOriginal = nullptr;
    QGroupBox* gbInfoAltered = nullptr;
    TLabel* laInfoOColors = nullptr;
    TLabel* laInfoAColors = nullptr;
    TLabel* laInfoOSize = nullptr;
    TLabel* laInfoASize = nullptr;
    TImage* imJpgOriginal = nullptr;
    TImage* imJpgAltered = nullptr;

    QGroupBox* gbOptQuality = nullptr;
    QGroupBox* gbOptResize = nullptr;
    QGroupBox* gbOptZoom = nullptr;
    TTrackBar* trbOptQuality = nullptr;
    TSizeBox* cbOptResizeX = nullptr;
    TSizeBox* cbOptResizeY = nullptr;
    QComboBox* cbOptZoom = nullptr;

    QStatusBar* stbStatus = nullptr;

    // Menu entries re-captioned by the language switch (a submenu by its
    // menu action).
    QAction* menuFile = nullptr;
    QAction* mnFileSave = nullptr;
    QAction* mnFileExportBMP = nullptr;
    QAction* mnFileMassConvert = nullptr;
    QAction* mnLanguage = nullptr;
    QAction* mnExit = nullptr;
    QAction* menuColors = nullptr;
    QAction* mnColorRGB8bits = nullptr;
    QAction* mnColorGray = nullptr;
    QAction* mnOptProgressive = nullptr;
    QAction* mnOptIncrementalDisplay = nullptr;
    QAction* mnOptKeepMetadata = nullptr;
    QAction* mnOptOptimizedCoding = nullptr;
    QAction* mnZoomFit = nullptr;
    QAction* mnOptStandardCoding = nullptr;
    QAction* mnOptSmallestCoding = nullptr;
    QAction* menuHelp = nullptr;
    QAction* mnAbout = nullptr;
};
