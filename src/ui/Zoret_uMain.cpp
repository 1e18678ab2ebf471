/*
 * Runs the main window of a JPEG viewer that shows a picture and a recompressed copy of it, and it
 * hands every user choice to a T2JpgHelper engine. CreateControls builds a folder tree and file
 * list, an info and options panel and two scroll panes. CreateMenu builds the menus and fills
 * FView with the widgets. FormCreate then builds the engine from FView, so these three calls must
 * run in that order. Settings are read from an ini file at creation and written back in
 * FormDestroy. A save or export asked for while the engine is busy is held in FDeferredWrite and
 * runs once the engine reports it is idle.
 */
#include "Zoret_uMain.h"

#include "AnchorRight.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "FileListBox.h"
#include "FileNames.h"
#include "FolderTree.h"
#include "ImageControl.h"
#include "IniFile.h"
#include "KeyPreview.h"
#include "LinkedScrollPanes.h"
#include "OsUtils.h"
#include "QtTranslations.h"
#include "SizeBox.h"
#include "TagLabel.h"
#include "TrackBar.h"
#include "Zoret_uAbout.h"
#include "Zoret_uDesktop.h"
#include "Zoret_uMassConvert.h"
#include "Zoret_uSepia.h"
#include "Zoret_uSettings.h"
#include "Zoret_uSettingsFile.h"
#include "Zoret_uStrsFileErrors.h"
#include "Zoret_uStrsView.h"
#include "Zoret_uStrsWindow.h"
#include "Zoret_utils.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>
#include <sys/stat.h>

// Global handle to the window; the destructor clears it only when it still points at the object
// being destroyed.
TFormMain* FormMain = nullptr;

// Width choices given to cbOptResizeX by FillSizePresets; the declared count of 21 must match the
// number of values.
const int TFormMain::WidthPresets[21] = {16,  32,  50,  64,  100,  128,  150,  200,  300,  320, 352,
                                         640, 720, 800, 1024, 1280, 2048, 2304, 2560, 3072, 4096};
// Height choices given to cbOptResizeY by FillSizePresets; the declared count of 26 must match the
// number of values.
const int TFormMain::HeightPresets[26] = {16,  32,  50,  64,  100, 128, 150,  200,  240,  288,  300,  320,  480,
                                          600, 720, 768, 800, 960, 1024, 1280, 1536, 1728, 1920, 2560, 3072, 4096};
// Tick marks FormCreate puts on the quality slider, whose range is 0 to 100.
const int TFormMain::QualityTicks[13] = {10, 20, 30, 40, 50, 60, 65, 70, 75, 80, 85, 90, 95};

namespace {
// Calls back when the watched widget is resized.
class TResizeWatcher : public QObject {
public:
    // The watcher is a child of the watched widget, so it is deleted with it and needs no other
    // owner.
    TResizeWatcher(QWidget* watched, std::function<void()> resized) : QObject(watched), FResized(std::move(resized))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            FResized();
        // Returning false lets the resize go on to the widget; the filter only observes it.
        return false;
    }

private:
    std::function<void()> FResized;
};
}  // namespace

namespace {
// Creates an action owned by the menu, gives it an object name and appends it to the menu.
QAction* MenuAction(QMenu* parent, const char* name, const QString& text)
{
    auto* a = new QAction(text, parent);
    a->setObjectName(QString::fromLatin1(name));
    parent->addAction(a);
    return a;
}

// The tag stored as data is what the zoom, colour and language handlers read back with
// data().toInt(); the group makes the checks exclusive.
QAction* RadioAction(QMenu* parent, QActionGroup* group, const char* name, const QString& text, int tag)
{
    QAction* a = MenuAction(parent, name, text);
    a->setCheckable(true);
    a->setData(tag);
    group->addAction(a);
    return a;
}

// Returns the same pointer it was given, so a widget can be created and named in one expression.
template <class W>
W* Named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
}  // namespace

TFormMain::TFormMain(const std::string& exeFileName, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FormMain"));
    // An empty name falls back to the running program's own path.
    FExeFileName = exeFileName.empty() ? FileNameFromQt(QCoreApplication::applicationFilePath()) : exeFileName;
    // When the path has no folder part, "./" is used so that later folder joins still work.
    FExeFolder = FolderOfPath(FExeFileName).empty() ? std::string("./") : FolderOfPath(FExeFileName);
    FSettingsFileName = SettingsFileLocation(FExeFileName);

    // The order is required: CreateMenu fills FView with widgets made here, and FormCreate builds
    // the engine from FView.
    CreateControls();
    CreateMenu();
    FormCreate();
}

TFormMain::~TFormMain()
{
    // Settings are saved here while the engine still exists, because SaveSettings reads its
    // quality, language and options.
    FormDestroy();
    if (FormMain == this)
        FormMain = nullptr;
}

void TFormMain::CreateControls()
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(12);
    setFont(f);

    // Left column: folder tree above the file list.
    gbDriveFoldersFiles = Named(new QGroupBox, "gbDriveFoldersFiles");
    // The left column may be between 185 and 400 pixels wide; the horizontal splitter keeps it
    // within these limits.
    gbDriveFoldersFiles->setMinimumWidth(185);
    gbDriveFoldersFiles->setMaximumWidth(400);
    auto* leftLayout = new QVBoxLayout(gbDriveFoldersFiles);
    leftLayout->setContentsMargins(2, 2, 2, 2);
    splArquivos = Named(new QSplitter(Qt::Vertical), "splArquivos");
    splArquivos->setHandleWidth(8);
    // With collapsing off, neither the tree nor the list can be dragged down to zero height.
    splArquivos->setChildrenCollapsible(false);
    leftLayout->addWidget(splArquivos);

    ShellTreeFolders = Named(new TFolderTree, "ShellTreeFolders");
    connect(ShellTreeFolders, &TFolderTree::Change, this, &TFormMain::ShellTreeFoldersChange);
    splArquivos->addWidget(ShellTreeFolders);

    lbFiles = Named(new TFileListBox, "lbFiles");
    lbFiles->SetMask("*.jp*");
    connect(lbFiles, &TFileListBox::Change, this, &TFormMain::lbFilesChange);
    connect(lbFiles, &TFileListBox::SelectedGone, this, &TFormMain::lbFilesSelectedGone);
    connect(lbFiles, &TFileListBox::SelectedBack, this, &TFormMain::lbFilesSelectedBack);
    connect(lbFiles, &TFileListBox::Reselect, this, &TFormMain::lbFilesReselect);
    splArquivos->addWidget(lbFiles);
    // Extra height goes to the file list while the tree keeps its size; the tree starts at 152
    // pixels and the list at 260.
    splArquivos->setStretchFactor(0, 0);
    splArquivos->setStretchFactor(1, 1);
    splArquivos->setSizes({152, 260});

    // Right side: information panel, then the two picture panes.
    paImagens = Named(new QWidget, "paImagens");
    // This minimum keeps the right side wide enough for the info groups next to the 195-pixel
    // option panel.
    paImagens->setMinimumWidth(430);
    auto* rightLayout = new QVBoxLayout(paImagens);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);

    paJpgInfos = Named(new QFrame, "paJpgInfos");
    // This is a starting height; PlaceOptionControls raises it when the option groups need more
    // room.
    paJpgInfos->setFixedHeight(136);
    auto* infoLayout = new QHBoxLayout(paJpgInfos);
    infoLayout->setContentsMargins(2, 2, 2, 2);
    infoLayout->setSpacing(4);
    rightLayout->addWidget(paJpgInfos);

    auto* infoColumn = new QVBoxLayout;
    infoColumn->setSpacing(2);
    infoColumn->setContentsMargins(0, 0, 0, 0);
    // Builds one info group holding a colours label and a size label at fixed positions, writes
    // both label pointers back through the reference parameters, and adds the group to the info
    // column.
    auto infoGroup = [&](const char* name, const char* title, TLabel*& colors, const char* colorsName,
                         TLabel*& size, const char* sizeName, bool wrap) {
        QGroupBox* gb = Named(new QGroupBox(QString::fromUtf8(title)), name);
        gb->setFixedHeight(64);
        gb->setMinimumWidth(230);
        gb->resize(230, 64);
        // Fixed places; both labels keep their distance to the group's
        // right edge when the group widens.
        colors = Named(new TLabel(QStringLiteral("Cores:"), gb), colorsName);
        colors->setGeometry(8, 20, 210, 19);
        size = Named(new TLabel(gb), sizeName);
        size->setGeometry(8, 36, 210, 21);
        // Only the original's size label wraps (true is passed for the original group and false
        // for the altered one).
        size->setWordWrap(wrap);
        size->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        new TAnchorRight(gb, {colors, size});
        infoColumn->addWidget(gb);
        return gb;
    };
    gbInfoOriginal = infoGroup("gbInfoOriginal", " Imagem original ", laInfoOColors, "laInfoOColors", laInfoOSize,
                               "laInfoOSize", true);
    gbInfoAltered = infoGroup("gbInfoAltered", " Imagem alterada ", laInfoAColors, "laInfoAColors", laInfoASize,
                              "laInfoASize", false);
    // The stretch keeps the two fixed-height groups at the top of the column.
    infoColumn->addStretch(1);
    infoLayout->addLayout(infoColumn, 1);

    // Option panel, laid out at fixed places.
    paJpgXYQ = Named(new QFrame, "paJpgXYQ");
    // This is the starting width; PlaceOptionControls may widen the panel but never narrows it.
    paJpgXYQ->setFixedWidth(195);
    infoLayout->addWidget(paJpgXYQ);

    // The title's 80% matches the slider's starting position set below.
    gbOptQuality = Named(new QGroupBox(QStringLiteral(" &Qualidade: 80% "), paJpgXYQ), "gbOptQuality");
    gbOptQuality->setGeometry(0, 0, 121, 64);
    trbOptQuality = Named(new TTrackBar(gbOptQuality), "trbOptQuality");
    trbOptQuality->setGeometry(2, 17, 115, 35);
    // Range 0 to 100, starting at 80, with arrow steps of 5 and page steps of 10; the band from 65
    // to 90 is shown as the selection.
    trbOptQuality->setRange(0, 100);
    trbOptQuality->SetPosition(80);
    trbOptQuality->setSingleStep(5);
    trbOptQuality->setPageStep(10);
    trbOptQuality->SetSelection(65, 90);
    trbOptQuality->SetThumbLength(25);
    connect(trbOptQuality, &TTrackBar::Change, this, &TFormMain::trbOptQualityChange);
    // The handler returns true only for Ctrl+Left and Ctrl+Right, which move the slider by 1
    // instead of the single step of 5.
    trbOptQuality->OnKeyDown = [this](int key, Qt::KeyboardModifiers modifiers) {
        return trbOptQualityKeyDown(key, modifiers);
    };

    gbOptResize = Named(new QGroupBox(QString::fromUtf8(" Dimensões "), paJpgXYQ), "gbOptResize");
    gbOptResize->setGeometry(0, 66, 195, 64);
    laOptResizeX = Named(new QLabel(QStringLiteral("&X"), gbOptResize), "laOptResizeX");
    laOptResizeX->setGeometry(44, 16, 17, 15);
    laOptResizeY = Named(new QLabel(QStringLiteral("&Y"), gbOptResize), "laOptResizeY");
    laOptResizeY->setGeometry(132, 16, 17, 15);
    // Both size boxes sit on the same row (y 32), X at x 12 and Y at x 100, and each shows up to
    // 16 items before scrolling.
    auto sizeBox = [&](const char* name, int x) {
        TSizeBox* cb = Named(new TSizeBox(gbOptResize), name);
        cb->setGeometry(x, 32, 81, 23);
        cb->setMaxVisibleItems(16);
        return cb;
    };
    cbOptResizeX = sizeBox("cbOptResizeX", 12);
    cbOptResizeY = sizeBox("cbOptResizeY", 100);
    // With buddies set, the &X and &Y mnemonics move the focus to the matching box.
    laOptResizeX->setBuddy(cbOptResizeX);
    laOptResizeY->setBuddy(cbOptResizeY);
    // Both Enter and a click on a list item end in ApplyTypedSize, which sends the box's number to
    // the engine.
    connect(cbOptResizeX, &TSizeBox::KeyDown, this, &TFormMain::cbOptResizeXKeyDown);
    connect(cbOptResizeY, &TSizeBox::KeyDown, this, &TFormMain::cbOptResizeYKeyDown);
    connect(cbOptResizeX, &TSizeBox::Click, this, &TFormMain::cbOptResizeXClick);
    connect(cbOptResizeY, &TSizeBox::Click, this, &TFormMain::cbOptResizeYClick);

    gbOptZoom = Named(new QGroupBox(QStringLiteral(" &Zoom "), paJpgXYQ), "gbOptZoom");
    gbOptZoom->setGeometry(122, 0, 73, 64);
    cbOptZoom = Named(new QComboBox(gbOptZoom), "cbOptZoom");
    cbOptZoom->setGeometry(8, 20, 57, 23);
    // The item order must match the zoom actions' tags: menuZoomClick selects the item whose index
    // equals the action's tag, and cbOptZoomChange maps an index back to the action.
    cbOptZoom->addItems({QStringLiteral(" 25 % "), QStringLiteral(" 50 %"), QStringLiteral(" 75 %"),
                         QStringLiteral("100 %"), QStringLiteral("200 %"), QStringLiteral("400 %")});
    // Fit, in the language with the longer word, so that the box is made
    // wide enough for either.
    cbOptZoom->addItem(QString::fromUtf8(ViewMsg(vwZoomFit, lgPTBR)));
    // activated is emitted only when the user chooses an item, not on setCurrentIndex, so
    // menuZoomClick can set the index without calling back into this slot.
    connect(cbOptZoom, qOverload<int>(&QComboBox::activated), this, &TFormMain::cbOptZoomChange);

    // The two picture panes.
    splJpgs = Named(new QSplitter(Qt::Vertical), "splJpgs");
    splJpgs->setHandleWidth(8);
    splJpgs->setChildrenCollapsible(false);
    // Builds one scroll pane holding a stretching, incrementally drawn image, adds it to the
    // picture splitter and writes the image pointer back through the reference.
    auto pane = [&](const char* boxName, const char* imageName, TImage*& image, int h) {
        QScrollArea* box = Named(new QScrollArea, boxName);
        box->setMinimumHeight(100);
        // The image keeps its own size instead of following the viewport, so a picture larger than
        // the pane scrolls.
        box->setWidgetResizable(false);
        box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        image = Named(new TImage, imageName);
        image->SetStretch(true);
        image->SetIncrementalDisplay(true);
        image->resize(85, h);
        box->setWidget(image);
        // A line of a pane's scroll bar is 8 pixels.
        box->horizontalScrollBar()->setSingleStep(8);
        box->verticalScrollBar()->setSingleStep(8);
        splJpgs->addWidget(box);
        return box;
    };
    scbJpgOriginal = pane("scbJpgOriginal", "imJpgOriginal", imJpgOriginal, 77);
    scbJpgAltered = pane("scbJpgAltered", "imJpgAltered", imJpgAltered, 85);
    // The linker is a child of the window, so it is deleted with the window.
    FPanes = new TLinkedScrollPanes(scbJpgOriginal, scbJpgAltered, this);
    // The fit zoom follows the room the panes have.
    for (QScrollArea* box : {scbJpgOriginal, scbJpgAltered})
        new TResizeWatcher(box, [this] { PaneResized(); });
    // Extra height goes to the altered pane; the panes start at 100 and 200 pixels, and FormResize
    // later splits them evenly.
    splJpgs->setStretchFactor(0, 0);
    splJpgs->setStretchFactor(1, 1);
    splJpgs->setSizes({100, 200});
    rightLayout->addWidget(splJpgs, 1);

    splImagem = Named(new QSplitter(Qt::Horizontal), "splImagem");
    splImagem->setHandleWidth(8);
    splImagem->setChildrenCollapsible(false);
    splImagem->addWidget(gbDriveFoldersFiles);
    splImagem->addWidget(paImagens);
    splImagem->setStretchFactor(0, 0);
    splImagem->setStretchFactor(1, 1);
    // Left column 185 and picture side 433 pixels at the start, with any extra width going to the
    // picture side.
    splImagem->setSizes({185, 433});
    setCentralWidget(splImagem);
    // Now in the window, the groups have the window's font and their
    // titles' final height.
    PlaceOptionControls();

    stbStatus = Named(new QStatusBar, "stbStatus");
    stbStatus->setSizeGripEnabled(true);
    // The fixed 19-pixel height keeps the status bar a single line, however long the text.
    stbStatus->setFixedHeight(19);
    setStatusBar(stbStatus);

    dlgSave = new TSaveDialog(this);
    dlgSave->setObjectName(QStringLiteral("dlgSave"));
    // The filter lists description and pattern pairs separated by "|"; mnFileSaveClick and
    // mnFileExportBMPClick set it again before each dialog.
    dlgSave->Filter = "JPG|*.JPG;*.JPEG|*.*|*.*";

    // Tab order: the left column (file list before tree), then the options,
    // the original group, the altered group, the altered pane, the original
    // pane.
    QWidget* order[] = {lbFiles,       ShellTreeFolders, trbOptQuality,  cbOptResizeX,  cbOptResizeY,
                        cbOptZoom,     scbJpgAltered,    scbJpgOriginal};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

// Fits the option groups to the style's frames and titles, using the group sizes set in
// CreateControls as minimums; it must run after the widgets are in the window, because
// contentsRect depends on the final font and style.
void TFormMain::PlaceOptionControls()
{
    // The groups' controls start below the frame line and the title, which
    // the style puts where it likes; the groups grow to hold them.
    auto below = [](QGroupBox* gb, std::initializer_list<QWidget*> children) {
        // Moves all the given children down by the same amount, so their relative layout is kept
        // and the highest one starts at the top of the contents. For example, with a contents top
        // of 22 and the slider at y 17, the shift is 5 and the slider moves to 22..56.
        const int top = gb->contentsRect().top();
        int first = INT_MAX, bottom = 0;
        for (QWidget* c : children)
            first = std::min(first, c->y());
        // The shift is never negative: children that are already low enough stay where they are.
        const int shift = std::max(0, top - first);
        for (QWidget* c : children) {
            c->move(c->x(), c->y() + shift);
            bottom = std::max(bottom, c->geometry().bottom());
        }
        // The bottom margin is the space the style leaves below the contents. With a group 64 tall
        // and a contents bottom of 61 it is 2, so a child ending at 56 needs 56 + 1 + 2 = 59, and
        // the group stays 64 tall.
        const int margin = gb->height() - gb->contentsRect().bottom() - 1;
        gb->resize(gb->width(), std::max(gb->height(), bottom + 1 + margin));
    };
    // Wide enough for the zoom box's longest item with the style's arrow
    // and frame; a wider box comes closer to the group's edges first.
    const int zoomWidth = std::max(57, cbOptZoom->sizeHint().width());
    // The box is centred but kept 2 to 8 pixels from the left edge. In a 73-wide group a 57-wide
    // box goes at 8, and a 69-wide box at 2.
    cbOptZoom->setGeometry(std::clamp((gbOptZoom->width() - zoomWidth) / 2, 2, 8), cbOptZoom->y(), zoomWidth,
                           cbOptZoom->height());
    below(gbOptQuality, {trbOptQuality});
    below(gbOptZoom, {cbOptZoom});
    below(gbOptResize, {laOptResizeX, laOptResizeY, cbOptResizeX, cbOptResizeY});
    // The zoom group holds its box; the size group spans the panel below
    // the two upper groups.
    gbOptZoom->resize(std::max(gbOptZoom->width(), 2 * cbOptZoom->x() + cbOptZoom->width()), gbOptZoom->height());
    // The quality and zoom groups sit side by side, so both take the taller height, and the size
    // group starts 2 pixels below them.
    const int top = std::max(gbOptQuality->height(), gbOptZoom->height());
    gbOptQuality->resize(gbOptQuality->width(), top);
    gbOptZoom->resize(gbOptZoom->width(), top);
    // The panel must reach the zoom group's right edge; it is widened when needed and never
    // narrowed.
    const int width = gbOptZoom->x() + gbOptZoom->width();
    paJpgXYQ->setFixedWidth(std::max(paJpgXYQ->width(), width));
    gbOptResize->setGeometry(0, top + 2, paJpgXYQ->width(), gbOptResize->height());
    // The info panel grows to hold the option panel plus 4 pixels, and never shrinks here.
    const int needed = gbOptResize->y() + gbOptResize->height() + 4;
    if (paJpgInfos->height() < needed)
        paJpgInfos->setFixedHeight(needed);
}

void TFormMain::CreateMenu()
{
    mmMainMenu = Named(new QMenuBar(this), "mmMainMenu");
    setMenuBar(mmMainMenu);

    menuFile = Named(mmMainMenu->addMenu(QStringLiteral("&Arquivo")), "menuFile");
    mnFileSave = MenuAction(menuFile, "mnFileSave", QStringLiteral("&Salvar"));
    // F2 saves, Ctrl+F2 exports and Ctrl+F4 exits; these work while the window has focus.
    mnFileSave->setShortcut(QKeySequence(Qt::Key_F2));
    mnFileExportBMP = MenuAction(menuFile, "mnFileExportBMP", QStringLiteral("&Exportar BMP"));
    mnFileExportBMP->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
    connect(mnFileSave, &QAction::triggered, this, &TFormMain::mnFileSaveClick);
    connect(mnFileExportBMP, &QAction::triggered, this, &TFormMain::mnFileExportBMPClick);
    mnFileMassConvert = MenuAction(menuFile, "mnFileMassConvert", QStringLiteral("Converter em &massa"));
    connect(mnFileMassConvert, &QAction::triggered, this, &TFormMain::mnFileMassConvertClick);
    mnSeparator1 = menuFile->addSeparator();
    mnSeparator1->setObjectName(QStringLiteral("mnSeparator1"));
    mnExit = MenuAction(menuFile, "mnExit", QStringLiteral("Sai&r"));
    mnExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
    connect(mnExit, &QAction::triggered, this, &TFormMain::mnExitClick);

    menuZoom = Named(mmMainMenu->addMenu(QStringLiteral("&Zoom +/-")), "menuZoom");
    // The zoom tags 0 to 5 are also the zoom box's item indices, and the fit action uses
    // ZoomFitIndex.
    FZoomGroup = new QActionGroup(this);
    FZoomGroup->setExclusive(true);
    mnZoom25 = RadioAction(menuZoom, FZoomGroup, "mnZoom25", QStringLiteral("25%"), 0);
    mnZoom50 = RadioAction(menuZoom, FZoomGroup, "mnZoom50", QStringLiteral("50%"), 1);
    mnZoom75 = RadioAction(menuZoom, FZoomGroup, "mnZoom75", QStringLiteral("75%"), 2);
    mnZoom100 = RadioAction(menuZoom, FZoomGroup, "mnZoom100", QStringLiteral("100%"), 3);
    mnZoom200 = RadioAction(menuZoom, FZoomGroup, "mnZoom200", QStringLiteral("200%"), 4);
    mnZoom400 = RadioAction(menuZoom, FZoomGroup, "mnZoom400", QStringLiteral("400%"), 5);
    mnZoomFit = RadioAction(menuZoom, FZoomGroup, "mnZoomFit", QString::fromUtf8(ViewMsg(vwZoomFit, lgPTBR)),
                            ZoomFitIndex);
    // 100% is the check at start; LoadSettings may replace it with the stored zoom.
    mnZoom100->setChecked(true);
    menuZoom->setDefaultAction(mnZoom100);
    // The group's triggered signal passes the chosen action, so one handler serves every zoom
    // item.
    connect(FZoomGroup, &QActionGroup::triggered, this, &TFormMain::menuZoomClick);

    menuColors = Named(mmMainMenu->addMenu(QStringLiteral("&Cores *")), "menuColors");
    FColorGroup = new QActionGroup(this);
    FColorGroup->setExclusive(true);
    // The tags hold the colour-mode values, but mColorClick decides by which item is checked, not
    // by the tag.
    mnColorRGB24Bits =
        RadioAction(menuColors, FColorGroup, "mnColorRGB24Bits", QStringLiteral("RGB 24bits TrueColor"), cmRGB24);
    mnColorRGB8bits =
        RadioAction(menuColors, FColorGroup, "mnColorRGB8bits", QStringLiteral("RGB 8bits 256 Cores"), cmRGB8);
    mnColorGray = RadioAction(menuColors, FColorGroup, "mnColorGray", QStringLiteral("256 tons de cinza"), cmGray);
    mnColorSepia = RadioAction(menuColors, FColorGroup, "mnColorSepia", QStringLiteral("Sepia"), cmSepia);
    mnColorRGB24Bits->setChecked(true);
    menuColors->setDefaultAction(mnColorRGB24Bits);
    connect(FColorGroup, &QActionGroup::triggered, this, &TFormMain::mColorClick);

    menuJpgOpt = Named(mmMainMenu->addMenu(QStringLiteral("&Jpg Opt")), "menuJpgOpt");
    mnOptProgressive = MenuAction(menuJpgOpt, "mnOptProgressive", QStringLiteral("JPG Progressivo"));
    mnOptProgressive->setCheckable(true);
    mnOptProgressive->setShortcut(QKeySequence(Qt::Key_F8));
    connect(mnOptProgressive, &QAction::triggered, this, &TFormMain::mnOptProgressiveClick);
    mnOptIncrementalDisplay =
        MenuAction(menuJpgOpt, "mnOptIncrementalDisplay", QStringLiteral("Incremental Display"));
    mnOptIncrementalDisplay->setCheckable(true);
    mnOptIncrementalDisplay->setShortcut(QKeySequence(Qt::Key_F9));
    connect(mnOptIncrementalDisplay, &QAction::triggered, this, &TFormMain::mnOptIncrementalDisplayClick);
    mnOptKeepMetadata = MenuAction(menuJpgOpt, "mnOptKeepMetadata", QStringLiteral("Manter metadados"));
    mnOptKeepMetadata->setCheckable(true);
    // Metadata is kept by default; LoadSettings sets the stored choice, and the engine gets it
    // there.
    mnOptKeepMetadata->setChecked(true);
    connect(mnOptKeepMetadata, &QAction::triggered, this, &TFormMain::mnOptKeepMetadataClick);
    // The three codings are one choice; a click on the chosen one goes back
    // to the standard coding.
    menuJpgOpt->addSeparator();
    FCodingGroup = new QActionGroup(this);
    FCodingGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    mnOptStandardCoding = RadioAction(menuJpgOpt, FCodingGroup, "mnOptStandardCoding",
                                      QStringLiteral("Codificação padrão"), 0);
    mnOptStandardCoding->setChecked(true);
    mnOptOptimizedCoding = RadioAction(menuJpgOpt, FCodingGroup, "mnOptOptimizedCoding",
                                       QStringLiteral("Codificação otimizada"), 1);
    mnOptSmallestCoding = RadioAction(menuJpgOpt, FCodingGroup, "mnOptSmallestCoding",
                                      QStringLiteral("Menor arquivo"), 2);
    // All three coding items share one handler, which reads the state of the whole group after the
    // click.
    for (QAction* a : {mnOptStandardCoding, mnOptOptimizedCoding, mnOptSmallestCoding})
        connect(a, &QAction::triggered, this, &TFormMain::mnOptOptimizedCodingClick);

    menuHelp = Named(mmMainMenu->addMenu(QStringLiteral("Aj&uda")), "menuHelp");
    mnLanguage = Named(menuHelp->addMenu(QStringLiteral("Idioma")), "mnLanguage");
    mnLanguage->menuAction()->setObjectName(QStringLiteral("mnLanguageAction"));
    FLangGroup = new QActionGroup(this);
    FLangGroup->setExclusive(true);
    // The tags hold the language values; mnLangClick decides by whether the PT/BR item is checked.
    mnLangPTBR = RadioAction(mnLanguage, FLangGroup, "mnLangPTBR", QStringLiteral("PT/BR"), lgPTBR);
    mnLangEN = RadioAction(mnLanguage, FLangGroup, "mnLangEN", QStringLiteral("EN"), lgEN);
    mnLangPTBR->setChecked(true);
    connect(FLangGroup, &QActionGroup::triggered, this, &TFormMain::mnLangClick);
    mnSeparator2 = menuHelp->addSeparator();
    mnSeparator2->setObjectName(QStringLiteral("mnSeparator2"));
    mnAbout = MenuAction(menuHelp, "mnAbout", QStringLiteral("&Sobre..."));
    mnAbout->setShortcut(QKeySequence(Qt::Key_F1));
    connect(mnAbout, &QAction::triggered, this, &TFormMain::mnAboutClick);

    // What the engine sees of the window.
    FView.Window = this;
    FView.gbInfoOriginal = gbInfoOriginal;
    FView.gbInfoAltered = gbInfoAltered;
    FView.laInfoOColors = laInfoOColors;
    FView.laInfoAColors = laInfoAColors;
    FView.laInfoOSize = laInfoOSize;
    FView.laInfoASize = laInfoASize;
    FView.imJpgOriginal = imJpgOriginal;
    FView.imJpgAltered = imJpgAltered;
    FView.gbOptQuality = gbOptQuality;
    FView.gbOptResize = gbOptResize;
    FView.gbOptZoom = gbOptZoom;
    FView.trbOptQuality = trbOptQuality;
    FView.cbOptResizeX = cbOptResizeX;
    FView.cbOptResizeY = cbOptResizeY;
    FView.cbOptZoom = cbOptZoom;
    FView.mnZoomFit = mnZoomFit;
    FView.stbStatus = stbStatus;
    FView.menuFile = menuFile->menuAction();
    FView.mnFileSave = mnFileSave;
    FView.mnFileExportBMP = mnFileExportBMP;
    FView.mnFileMassConvert = mnFileMassConvert;
    FView.mnLanguage = mnLanguage->menuAction();
    FView.mnExit = mnExit;
    FView.menuColors = menuColors->menuAction();
    FView.mnColorRGB8bits = mnColorRGB8bits;
    FView.mnColorGray = mnColorGray;
    FView.mnOptProgressive = mnOptProgressive;
    FView.mnOptIncrementalDisplay = mnOptIncrementalDisplay;
    FView.mnOptKeepMetadata = mnOptKeepMetadata;
    FView.mnOptOptimizedCoding = mnOptOptimizedCoding;
    FView.mnOptStandardCoding = mnOptStandardCoding;
    FView.mnOptSmallestCoding = mnOptSmallestCoding;
    FView.menuHelp = menuHelp->menuAction();
    FView.mnAbout = mnAbout;
}

void TFormMain::FormCreate()
{
    setWindowTitle(QString::fromLatin1(Title));
    QCoreApplication::setApplicationName(QString::fromLatin1(Title));
    // Default position and size; the height adds the menu bar's height so the client area is 456
    // tall. RestoreWindowLayout may then replace them.
    move(38, 39);
    resize(626, 456 + mmMainMenu->sizeHint().height());

    // Every handler that tests FHelper does nothing until this line and after FormDestroy resets
    // it.
    FHelper = std::make_unique<T2JpgHelper>(FView);
    // The window never waits for the picture work: results are shown as
    // they come.
    FHelper->SetWaitForWork(false);
    FHelper->OnBusyChanged = [this](bool busy) { EngineBusyChanged(busy); };
    // Resizes that happened before the engine existed were ignored, so the panes' current sizes
    // are sent once now.
    PaneResized();
    // Drawing errors from either image appear in the status bar instead of a dialog.
    imJpgOriginal->OnPaintError = [this](const std::string& msg) { FHelper->ShowStatus(msg); };
    imJpgAltered->OnPaintError = [this](const std::string& msg) { FHelper->ShowStatus(msg); };
    imJpgOriginal->OnProgress = [this](TObject*, TProgressStage stage, uint8_t percent, bool redrawNow,
                                       const TRect&, const std::string& msg) {
        imJpgOriginalProgress(stage, percent, redrawNow, msg);
    };
    imJpgAltered->OnProgress = [this](TObject*, TProgressStage stage, uint8_t percent, bool redrawNow,
                                      const TRect&, const std::string& msg) {
        imJpgAlteredProgress(stage, percent, redrawNow, msg);
    };

    dlgSave->InitialDir = FExeFolder;
    dlgSave->DefaultExt = "JPG";

    // The altered pane starts empty until a file is loaded.
    imJpgAltered->Picture().SetGraphic(nullptr);

    // Clears the default ticks so that only the QualityTicks marks are shown.
    trbOptQuality->ClearTicks();
    for (int t : QualityTicks)
        trbOptQuality->SetTick(t);

    FillSizePresets();

    // The ini file must exist before LoadSettings. If loading fails, the error is shown and
    // creation still goes on, so the layout is restored and drops are accepted as usual.
    FSettings = std::make_unique<TIniFile>(FSettingsFileName);
    try {
        LoadSettings();
    } catch (const std::exception& e) {
        Dialogs().ShowError(this, e.what());
    }
    RestoreWindowLayout();
    setAcceptDrops(true);

    // Keys pressed anywhere in the window come here first.
    FKeyPreview = std::make_unique<TKeyPreview>(this, [this](QKeyEvent* event) {
        return FormKeyDown(event->key(), event->modifiers());
    });
}

void TFormMain::FormDestroy()
{
    // The key preview goes first, so no key is handled while the window is being torn down.
    FKeyPreview.reset();
    // Settings are written only when both the ini object and the engine exist, because
    // SaveSettings reads values from both.
    if (FSettings && FHelper) {
        try {
            // The settings folder is created before writing so that the file can be written on a
            // first run; any error is shown with no parent, since the window is closing.
            MakeSettingsFolder(FSettingsFileName);
            SaveSettings();
        } catch (const std::exception& e) {
            Dialogs().ShowError(nullptr, e.what());
        }
    }
    // The engine goes before the settings; from here on, the list and slider handlers return early
    // because FHelper is null.
    FHelper.reset();
    FSettings.reset();
    // The tree goes while the window is whole, and is forgotten first: its
    // parts' last signals are not the live tree's changes.
    delete std::exchange(ShellTreeFolders, nullptr);
}

// Fills both size boxes from the preset tables; FormCreate calls it once.
void TFormMain::FillSizePresets()
{
    cbOptResizeX->FillPresets(WidthPresets);
    cbOptResizeY->FillPresets(HeightPresets);
}

// Thin pass-throughs to TSizeBox, kept so callers can reach its sorting, selection and comparison
// through the window.
void TFormMain::SortComboNumerically(TSizeBox* cb)
{
    cb->SortNumerically();
}

void TFormMain::SelectSizeInCombo(int n, TSizeBox* cb)
{
    cb->SelectSize(n);
}

int TFormMain::CompareSizeValues(int a, int b)
{
    return TSizeBox::CompareSizeValues(a, b);
}

// Gives an empty path once FormDestroy has deleted the tree, and ShellTreeFoldersChange ignores an
// empty path.
std::string TFormMain::TreePath() const
{
    return ShellTreeFolders ? ShellTreeFolders->Path() : std::string();
}

// Gives false once the tree has been deleted.
bool TFormMain::TreeRevealPending() const
{
    return ShellTreeFolders && ShellTreeFolders->RevealPending();
}

// Shows the folder in the tree, or only lists its files when the tree cannot show it. This throws
// when the folder cannot be read, and LoadSettings relies on that.
void TFormMain::SetTreePath(const std::string& path)
{
    // A folder the tree cannot show (a name that is not valid text) is
    // listed all the same.
    if (!ShellTreeFolders->SetPath(path))
        lbFiles->SetDirectory(RemovePathDelimiter(path));
}

void TFormMain::LoadSettings()
{
    // Each stored value is applied to both the control and the engine, so the two start out in
    // agreement.
    const TZoretSettings settings(*FSettings);
    const int quality = settings.Quality();
    trbOptQuality->SetPosition(quality);
    FHelper->SetQuality(quality);

    // Each session starts in PT/BR, which matches the checked language item set in CreateMenu.
    FHelper->SetLanguage(lgPTBR);
    SwitchQtTranslations(lgPTBR);

    const TRecompressOptions stored = settings.PictureOptions();
    mnOptKeepMetadata->setChecked(stored.KeepMetadata);
    FHelper->SetKeepMetadata(stored.KeepMetadata);
    (stored.SmallestCoding    ? mnOptSmallestCoding
     : stored.OptimizedCoding ? mnOptOptimizedCoding
                              : mnOptStandardCoding)
        ->setChecked(true);
    if (stored.SmallestCoding)
        FHelper->SetSmallestCoding(true);
    else
        FHelper->SetOptimizedCoding(stored.OptimizedCoding);

    // The zoom kept from the last session, for the first picture.
    const int zoom = settings.Zoom();
    // Only an action whose tag equals the stored zoom is checked. setChecked does not emit
    // triggered, so menuZoomClick does not run; when no tag matches, 100% stays checked and the
    // engine gets no start zoom.
    for (QAction* item : FZoomGroup->actions())
        if (item->data().toInt() == zoom) {
            item->setChecked(true);
            FHelper->SetStartZoom(zoom);
        }

    // The save dialog opens at the size it was left at (a size of no
    // use is forgotten; the dialog keeps within the screen).
    int dialogWidth = 0, dialogHeight = 0;
    // The dialog's size changes only when the stored size is reported as usable.
    if (settings.SaveDialogSize(dialogWidth, dialogHeight)) {
        dlgSave->Width = dialogWidth;
        dlgSave->Height = dialogHeight;
    }

    // The last folder, or the program's folder when none is stored, with a delimiter added; a
    // folder that no longer exists falls back to the program's folder.
    const std::string folder = AddPathDelimiter(settings.LastFolder(FExeFolder));
    // A failure is held until RevealPath has run, so the tree still shows its folder, and is then
    // thrown again for FormCreate to report.
    std::exception_ptr failure;
    try {
        SetTreePath(IsFolder(folder) ? folder : FExeFolder);
    } catch (...) {
        failure = std::current_exception();
    }
    ShellTreeFolders->RevealPath();
    if (failure)
        std::rethrow_exception(failure);
}

// Writes all values and then flushes the file once. When a write throws, the values written so far
// are still flushed, any error from that flush is dropped, and the first error is thrown again.
void TFormMain::SaveSettings()
{
    try {
        TZoretSettings settings(*FSettings);
        settings.WritePicture(FHelper->Quality(), FHelper->Lang(), lbFiles->Directory(), FHelper->Options());
        // The zoom is stored as the checked action's tag, which is the same number LoadSettings
        // compares against.
        if (QAction* zoom = FZoomGroup->checkedAction())
            settings.WriteZoom(zoom->data().toInt());
        // A dialog size is stored only when both sides are positive.
        if (dlgSave->Width > 0 && dlgSave->Height > 0)
            settings.WriteSaveDialogSize(dlgSave->Width, dlgSave->Height);
        SaveWindowLayout();
    } catch (...) {
        try {
            FSettings->UpdateFile();
        } catch (...) {
        }
        throw;
    }
    FSettings->UpdateFile();
}

// Follows the list's selection: no selection clears both panes, and a selected name is loaded by
// the engine.
void TFormMain::lbFilesChange()
{
    if (!FHelper)
        return;  // the window is being destroyed
    const std::string name = lbFiles->FileName();
    if (name.empty())
        FHelper->ClearViews();
    else
        FHelper->LoadFile(name);
}

// Marks the shown original as gone only when the engine holds a loaded original whose path is the
// list's folder plus the vanished name, so the disappearance of another file changes nothing.
void TFormMain::lbFilesSelectedGone(const QByteArray& name)
{
    if (FHelper && FHelper->Original() && FHelper->FileName() == AddPathDelimiter(lbFiles->Directory()) + name.toStdString())
        FHelper->SetOriginalGone(true);
}

// Clears the mark when the file with the shown path comes back; unlike the gone case, this does
// not require a loaded original.
void TFormMain::lbFilesSelectedBack(const QByteArray& name)
{
    if (FHelper && FHelper->FileName() == AddPathDelimiter(lbFiles->Directory()) + name.toStdString())
        FHelper->SetOriginalGone(false);
}

// Reloads only when the selection is a different file or the shown file has changed on disk;
// reselecting an unchanged file keeps the current result.
void TFormMain::lbFilesReselect()
{
    if (!FHelper)
        return;
    const std::string name = lbFiles->FileName();
    if (name.empty() || (name == FHelper->FileName() && !FHelper->OriginalFileChanged()))
        return;
    lbFilesChange();
}

// Lists the folder the tree now shows, with a delimiter added; an empty path, given once the tree
// is deleted, is ignored.
void TFormMain::ShellTreeFoldersChange()
{
    const std::string path = TreePath();
    if (path.empty())
        return;
    try {
        lbFiles->SetDirectory(AddPathDelimiter(path));
    } catch (...) {
        // A folder that cannot be read leaves the list as it was.
    }
}

// Every movement of the slider, by mouse, key or setValue, sends the new quality to the engine.
void TFormMain::trbOptQualityChange()
{
    if (!FHelper)
        return;
    FHelper->SetQuality(trbOptQuality->Position());
}

// Keeps the zoom box on the same index as the menu item's tag and then sends the tag to the
// engine.
void TFormMain::menuZoomClick(QAction* sender)
{
    sender->setChecked(true);
    const int tag = sender->data().toInt();
    cbOptZoom->setCurrentIndex(tag);
    FHelper->SetZoom(tag);
}

// trigger() makes the group emit triggered, so a choice in the box takes the same path as a menu
// click; an index of -1 or one past the list is ignored.
void TFormMain::cbOptZoomChange(int index)
{
    QAction* items[] = {mnZoom25, mnZoom50, mnZoom75, mnZoom100, mnZoom200, mnZoom400, mnZoomFit};
    if (index >= 0 && index < int(std::size(items)))
        items[index]->trigger();
}

// The mode follows the checked item. Choosing sepia also brings the sepia window to the front when
// that window exists.
void TFormMain::mColorClick(QAction* sender)
{
    sender->setChecked(true);
    if (mnColorRGB24Bits->isChecked())
        FHelper->SetColorMode(cmRGB24);
    else if (mnColorRGB8bits->isChecked())
        FHelper->SetColorMode(cmRGB8);
    else if (mnColorGray->isChecked())
        FHelper->SetColorMode(cmGray);
    else if (mnColorSepia->isChecked()) {
        FHelper->SetColorMode(cmSepia);
        // The depth is tuned in the sepia window; it stays open when
        // another mode is chosen later, until the user closes it.
        if (FormSepia) {
            FormSepia->show();
            FormSepia->raise();
        }
    }
}

void TFormMain::mnOptProgressiveClick()
{
    // The item is checkable: its check mark has already been inverted.
    FHelper->SetProgressive(mnOptProgressive->isChecked());
}

void TFormMain::mnOptIncrementalDisplayClick()
{
    FHelper->SetIncrementalDisplay(mnOptIncrementalDisplay->isChecked());
}

void TFormMain::mnOptKeepMetadataClick()
{
    FHelper->SetKeepMetadata(mnOptKeepMetadata->isChecked());
}

// With the optional exclusion policy, clicking the checked coding unchecks all three, so the
// standard coding is checked again. The engine then gets either the smallest coding or the
// optimized flag.
void TFormMain::mnOptOptimizedCodingClick()
{
    if (!FCodingGroup->checkedAction())
        mnOptStandardCoding->setChecked(true);
    if (mnOptSmallestCoding->isChecked())
        FHelper->SetSmallestCoding(true);
    else
        FHelper->SetOptimizedCoding(mnOptOptimizedCoding->isChecked());
}

// The language the engine reports after the change drives the Qt translations and the mass-convert
// window, so all three stay the same.
void TFormMain::mnLangClick(QAction* sender)
{
    sender->setChecked(true);
    FHelper->SetLanguage(mnLangPTBR->isChecked() ? lgPTBR : lgEN);
    SwitchQtTranslations(FHelper->Lang());
    if (FormMassConvert)
        FormMassConvert->SetLanguage(FHelper->Lang());
}

// The about box is modal and opens only when it exists.
void TFormMain::mnAboutClick()
{
    if (FormAbout)
        FormAbout->exec();
}

// close() goes through closeEvent, so Closed is emitted only when the close is accepted.
void TFormMain::mnExitClick()
{
    close();
}

namespace {
// Why a save or export failed, after the table's row, in the window's
// language (now and after a switch) where the system gave its reason.
std::function<std::string(TLang)> WriteFailure(int row, const std::exception& e)
{
    const auto* file = dynamic_cast<const EFileError*>(&e);
    if (file && !file->Path().empty())
        return [row, path = file->Path(), code = file->Code()](TLang lang) {
            return std::string(Msg(row, lang)) + "\r" + FileErrorReason(path, code, lang);
        };
    return [row, what = std::string(e.what())](TLang lang) { return std::string(Msg(row, lang)) + "\r" + what; };
}

// A status text of the window's table with the path of a file written.
std::function<std::string(TLang)> Written(int row, const std::string& path)
{
    return [row, path](TLang lang) {
        return QString::fromUtf8(WindowMsg(row, lang)).arg(QFile::decodeName(QByteArray::fromStdString(path))).toStdString();
    };
}

// Whether two paths name the same file now.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace

// When nothing is selected but the engine still holds an original whose file has vanished, that
// file's name is proposed, so a picture deleted from disk can still be saved under its own name.
std::string TFormMain::ProposalSource() const
{
    const std::string selected = lbFiles->FileName();
    if (selected.empty() && FHelper && FHelper->Original() && FHelper->OriginalGone())
        return FHelper->FileName();
    return selected;
}

// Only the panes show a busy cursor. When the engine becomes idle and a save or export was held
// back, the dialog is scheduled on a zero-delay timer.
void TFormMain::EngineBusyChanged(bool busy)
{
    // The panes say that their pictures are being made; everything else
    // stays as usable as ever.
    for (QWidget* pane : {static_cast<QWidget*>(scbJpgOriginal), static_cast<QWidget*>(scbJpgAltered)}) {
        if (busy)
            pane->setCursor(Qt::BusyCursor);
        else
            pane->unsetCursor();
    }
    if (busy || !FDeferredWrite)
        return;
    // A deferred dialog opens after this delivery, not inside it.
    QTimer::singleShot(0, this, [this] {
        // The engine may have become busy again before the timer fires; in that case
        // FDeferredWrite stays set, and the next idle report tries again.
        if (!FHelper || FHelper->Busy())
            return;
        // The request is cleared before the dialog opens, so it runs only once; 1 means save and 2
        // means export.
        const int write = std::exchange(FDeferredWrite, 0);
        if (write == 1)
            mnFileSaveClick();
        else if (write == 2)
            mnFileExportBMPClick();
    });
}

// Saves the altered picture. While the engine is busy, the request is held as 1; otherwise any
// held request is dropped, and a missing picture or a file name that cannot be split only sets the
// status line.
void TFormMain::mnFileSaveClick()
{
    if (FHelper->Busy()) {
        // The picture it writes is being made: the dialog opens once it is
        // shown, for the picture then shown.
        FDeferredWrite = 1;
        return;
    }
    FDeferredWrite = 0;
    if (!FHelper->HasAlteredJpeg()) {
        FHelper->ShowStatusRow(msNothingToSave);
        return;
    }
    std::string folder, base, ext;
    if (!SplitFileName(ProposalSource(), folder, base, ext)) {
        FHelper->ShowStatusRow(msFileNameError);
        return;
    }
    // With its folder, so that the dialog opens where the name is free.
    dlgSave->FileName = folder + UniqueFileName(folder, base, ext);
    // The filter and default extension are set again each time, because an export in between sets
    // them for bitmaps; FilterIndex 1 is the first pair, JPG.
    dlgSave->Filter = "JPG|*.JPG;*.JPEG|*.*|*.*";
    dlgSave->FilterIndex = 1;
    dlgSave->Lang = FHelper->Lang();
    dlgSave->DefaultExt = "JPG";
    if (!dlgSave->Execute(this))
        return;
    const std::string target = dlgSave->FileName;
    // Read before SaveJpeg, so the message describes the picture that was shown when the save
    // began.
    const bool cut = FHelper->Original() && FHelper->Original()->DataCut();
    try {
        FHelper->SaveJpeg(target);
    } catch (const std::exception& e) {
        FHelper->ShowStatusText(WriteFailure(msSaveFailed, e));
        return;
    }
    // Only a successful save reaches here, so the list never gains a file that was not written.
    ListSavedFile(target);
    // Written over the file shown: the original pane shows what it holds
    // now (when it cannot be read back, the status line says why).
    if (SameFile(target, FHelper->FileName()) && !FHelper->OriginalRewritten())
        return;
    FHelper->ShowStatusText(Written(cut ? wmSavedCut : wmSaved, target));
}

// Adds a written file to the list when its folder, once normalized, is the listed folder. The name
// is the path with its folder part removed; for example, if SplitFileName gives the folder
// "/pics/", then "/pics/a.jpg" becomes "a.jpg". A name already listed, found by a linear scan, is
// not added twice.
void TFormMain::ListSavedFile(const std::string& path)
{
    // A copy saved beside the listed files joins the list at once (the
    // folder is not read again, the selection stays).
    std::string savedFolder, savedBase, savedExt;
    if (SplitFileName(path, savedFolder, savedBase, savedExt) && !lbFiles->Directory().empty() &&
        TFileListBox::NormalizeFolder(savedFolder) == lbFiles->Directory()) {
        const std::string name = path.substr(savedFolder.size());
        bool listed = false;
        for (int i = 0; i < lbFiles->count() && !listed; ++i)
            listed = lbFiles->ItemName(i) == name;
        if (!listed && !name.empty())
            lbFiles->AddFileName(name);  // at its sorted place
    }
}

// Passes every listed name, in list order, together with the selected index, to the mass-convert
// window.
void TFormMain::mnFileMassConvertClick()
{
    // The folder as it is now, not as the list's last look at it.
    lbFiles->Refresh();
    std::vector<std::string> names;
    for (int i = 0; i < lbFiles->count(); ++i)
        names.push_back(lbFiles->ItemName(i));
    ShowMassConvert(lbFiles->Directory(), names, lbFiles->ItemIndex());
}

// The window is created once, as a child of this window. Files it writes join the list, and its
// language key switches the main window's language, which then updates it through mnLangClick.
void TFormMain::ShowMassConvert(const std::string& folder, const std::vector<std::string>& names, int selected)
{
    if (!FormMassConvert) {
        FormMassConvert = new TFormMassConvert(this);
        FormMassConvert->OnWritten = [this](const std::string& path) { ListSavedFile(path); };
        FormMassConvert->OnLanguageKey = [this] { mnLangClick(mnLangPTBR->isChecked() ? mnLangEN : mnLangPTBR); };
    }
    // A batch that is already running keeps its files and options; only an idle window is given
    // the current list and the engine's options.
    if (!FormMassConvert->Running()) {
        TBatchOptions options;
        options.Picture = FHelper->Options();
        FormMassConvert->Prepare(folder, names, selected, options, FSettings.get());
    }
    FormMassConvert->SetLanguage(FHelper->Lang());
    FormMassConvert->show();
    FormMassConvert->raise();
    FormMassConvert->activateWindow();
}

// Replaces the extension, from the dot that ExtensionDot finds, with ".bmp", or appends ".bmp"
// when there is none; for example, "a" becomes "a.bmp".
std::string TFormMain::BitmapNameFor(const std::string& fileName)
{
    const size_t dot = ExtensionDot(fileName, true);
    return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".bmp";
}

// Follows the same path as mnFileSaveClick, with 2 as the held request, but proposes the bitmap
// name directly without checking whether that name is free.
void TFormMain::mnFileExportBMPClick()
{
    if (FHelper->Busy()) {
        FDeferredWrite = 2;
        return;
    }
    FDeferredWrite = 0;
    if (!FHelper->HasAlteredJpeg()) {
        FHelper->ShowStatusRow(msNothingToSave);
        return;
    }
    dlgSave->FileName = BitmapNameFor(ProposalSource());
    dlgSave->Filter = "BMP|*.BMP|*.*|*.*";
    dlgSave->FilterIndex = 1;
    dlgSave->Lang = FHelper->Lang();
    dlgSave->DefaultExt = "BMP";
    if (!dlgSave->Execute(this))
        return;
    const std::string target = dlgSave->FileName;
    try {
        FHelper->ExportBitmap(target);
    } catch (const std::exception& e) {
        FHelper->ShowStatusText(WriteFailure(msExportFailed, e));
        return;
    }
    FHelper->ShowStatusText(Written(wmExported, target));
}

// Keys used with Shift, Ctrl or Alt are never handled here. Plus, minus and asterisk count only
// from the keypad, so the main keyboard's keys still reach the focused control.
bool TFormMain::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return false;
    const bool keypad = modifiers & Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_Plus:
        if (!keypad)
            return false;
        // One level up; the checks run from the highest level down.
        if (mnZoom400->isChecked())
            mnZoomFit->trigger();
        else if (mnZoom200->isChecked())
            mnZoom400->trigger();
        else if (mnZoom100->isChecked())
            mnZoom200->trigger();
        else if (mnZoom75->isChecked())
            mnZoom100->trigger();
        else if (mnZoom50->isChecked())
            mnZoom75->trigger();
        else if (mnZoom25->isChecked())
            mnZoom50->trigger();
        return true;
    case Qt::Key_Minus:
        if (!keypad)
            return false;
        // One level down; the checks run from the lowest level up (Fit
        // comes after 400 %).
        if (mnZoom50->isChecked())
            mnZoom25->trigger();
        else if (mnZoom75->isChecked())
            mnZoom50->trigger();
        else if (mnZoom100->isChecked())
            mnZoom75->trigger();
        else if (mnZoom200->isChecked())
            mnZoom100->trigger();
        else if (mnZoom400->isChecked())
            mnZoom200->trigger();
        else if (mnZoomFit->isChecked())
            mnZoom400->trigger();
        return true;
    case Qt::Key_Asterisk:
        if (!keypad)
            return false;
        // Each press moves to the next colour mode: 24-bit, 8-bit, grey, sepia, then back to
        // 24-bit.
        if (mnColorRGB24Bits->isChecked())
            mnColorRGB8bits->trigger();
        else if (mnColorRGB8bits->isChecked())
            mnColorGray->trigger();
        else if (mnColorGray->isChecked())
            mnColorSepia->trigger();
        else
            mnColorRGB24Bits->trigger();
        return true;
    case Qt::Key_F12:
        // Switches between the two languages on every press.
        mnLangClick(mnLangPTBR->isChecked() ? mnLangEN : mnLangPTBR);
        return false;  // the focused control still gets F12
    default:
        return false;
    }
}

// Ctrl+Left and Ctrl+Right move the quality by 1 instead of the single step of 5; for example, 80
// becomes 79. The result is clamped to 0..100, so at 0 or 100 the key changes nothing but is still
// used up.
bool TFormMain::trbOptQualityKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::ControlModifier) || (key != Qt::Key_Left && key != Qt::Key_Right))
        return false;
    const int step = key == Qt::Key_Left ? -1 : 1;
    const int position = std::clamp(trbOptQuality->Position() + step, 0, 100);
    // setValue reports the move through Change, like any other movement.
    trbOptQuality->setValue(position);
    return true;
}

// 13 is the carriage-return code, so Enter in the X box applies its width.
void TFormMain::cbOptResizeXKeyDown(int key)
{
    if (key == 13)
        ApplyTypedSize(true);
}

// Enter in the Y box applies its height.
void TFormMain::cbOptResizeYKeyDown(int key)
{
    if (key == 13)
        ApplyTypedSize(false);
}

void TFormMain::cbOptResizeXClick()
{
    ApplyTypedSize(true);
}

void TFormMain::cbOptResizeYClick()
{
    ApplyTypedSize(false);
}

// Sends the typed width or height to the engine. Text that is not a base-10 number is replaced by
// the original image widget's current width or height; for example, "abc" in X sends that widget's
// width.
void TFormMain::ApplyTypedSize(bool width)
{
    if (!FHelper)
        return;
    TSizeBox* box = width ? cbOptResizeX : cbOptResizeY;
    bool ok = false;
    int n = box->currentText().toInt(&ok, 10);
    if (!ok)
        n = width ? imJpgOriginal->width() : imJpgOriginal->height();
    // Zero or a negative number, such as "0" or "-5", sends nothing; when an original is loaded,
    // both boxes go back to the engine's current target size.
    if (n <= 0) {
        // A picture without pixels cannot be made: the box goes back to
        // the current size.
        if (FHelper->Original()) {
            cbOptResizeX->SelectSize(FHelper->TargetWidth());
            cbOptResizeY->SelectSize(FHelper->TargetHeight());
        }
        return;
    }
    if (width)
        FHelper->SetTargetWidth(n);
    else
        FHelper->SetTargetHeight(n);
}



// Sends the inner sizes of both panes, inside their frames, which the engine uses for fit zoom;
// nothing is sent while the engine does not exist.
void TFormMain::PaneResized()
{
    if (FHelper)
        FHelper->SetPaneSizes(scbJpgOriginal->contentsRect().size(), scbJpgAltered->contentsRect().size());
}

// Splits the picture height evenly between the panes, each at least its 100-pixel minimum. For
// example, 456 - 136 - 8 = 312 gives 156 and 156; when the room is short, both minimums are kept
// and the splitter fits the sizes to its room.
void TFormMain::FormResize()
{
    const int h = (splImagem->height() - paJpgInfos->height() - splJpgs->handleWidth()) / 2;
    const int original = std::max(h, scbJpgOriginal->minimumHeight());
    const int rest = splImagem->height() - paJpgInfos->height() - splJpgs->handleWidth() - original;
    splJpgs->setSizes({original, std::max(rest, scbJpgAltered->minimumHeight())});
}

// The base handler runs first so that the child sizes are current. ApplyRestoredPaneSplit runs
// after the even split, so what it sets is not overwritten in this event.
void TFormMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
    ApplyRestoredPaneSplit();
}

namespace {
// Turns a progress stage into a short label; only the running stage includes the percentage, as in
// "psRunning 40%".
QString StageText(TProgressStage stage, uint8_t percent)
{
    switch (stage) {
    case psStarting:
        return QStringLiteral("psStarting ");
    case psRunning:
        return QStringLiteral("psRunning %1%").arg(int(percent));
    case psEnding:
        return QStringLiteral("psEnding ");
    default:
        return QStringLiteral("ps? ");
    }
}
}  // namespace

// Shows the original's progress in the status line; the redraw flag is not used for this pane.
void TFormMain::imJpgOriginalProgress(TProgressStage stage, uint8_t percent, bool, const std::string& msg)
{
    if (!FHelper)
        return;
    FHelper->ShowStatus(StageText(stage, percent).toStdString() + " " + msg);
}

// The altered pane's progress is prefixed so it can be told apart from the original's, and it
// notes when a redraw was asked for.
void TFormMain::imJpgAlteredProgress(TProgressStage stage, uint8_t percent, bool redrawNow, const std::string& msg)
{
    if (!FHelper)
        return;
    std::string text = "Jpg2: " + StageText(stage, percent).toStdString() + " " + msg;
    if (redrawNow)
        text += " (RedrawNow)";
    FHelper->ShowStatus(text);
}

// The base handler decides acceptance; Closed is emitted only when the window really closes.
void TFormMain::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit Closed();
}
