/*
 * Runs a batch conversion of one folder's pictures from a non-modal window that doubles as the
 * per-file report. Prepare fills the list and the controls, Options reads the controls back into a
 * TBatchOptions, and btStartClick hands the checked rows to a TBatchRun with a job count. A 100 ms
 * timer then calls Poll on the GUI thread, which drains ready results, pairs the k-th one with
 * FRunRows[k], and stores it in FResults/FHasResult, both indexed by list row. Running() is simply
 * FRun being set, and the enabling helpers and ShowResult read it, so FRun is released before the
 * controls are re-enabled. Cancel and closing during a run only ask the run to stop; the window
 * stays until Poll sees it finished.
 */
#include "Zoret_uMassConvert.h"

#include "Dialogs.h"
#include "FileNames.h"
#include "IniFile.h"
#include "Zoret_uSettings.h"
#include "OsUtils.h"
#include "Zoret_uStrsBatch.h"
#include "Zoret_uStrsBatchModes.h"
#include "Zoret_uStrsFileErrors.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_uStrsMetadata.h"
#include "Zoret_utils.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {
// Wraps ByteCountText's std::string as a QString for the size cells, the size-limit status and the
// totals.
QString SizeText(uint64_t n)
{
    return QString::fromStdString(ByteCountText(n));
}


// Rows as tall as their wrapped texts at the columns' present widths (the
// list's own measure takes every text as one line).
class TWrappedRows : public QStyledItemDelegate {
public:
    // The delegate is parented to the view, so the view owns and deletes it; the pointer is kept
    // only to read column widths.
    explicit TWrappedRows(QTreeView* view) : QStyledItemDelegate(view), FView(view) {}
    // The base sizeHint measures wrapped text against option.rect, so the rect is replaced by the
    // column's present width; the height is kept at least 1 so the rect is never empty.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem o(option);
        o.rect = QRect(0, 0, FView->columnWidth(index.column()), std::max(1, option.rect.height()));
        return QStyledItemDelegate::sizeHint(o, index);
    }

private:
    QTreeView* FView;
};

// The colour modes in the order of the colours box, with their texts.
const int ColorRows[4] = {msColorRGB24, msColorRGB8, msColorGray, msColorSepia};
}  // namespace

// Builds every control, wires the signals, the F12 shortcut and the poll timer, then captions
// everything with SetLanguage(lgPTBR) and sets the size boxes' first enabled state.
TFormMassConvert::TFormMassConvert(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      FEncoder(EngineBatchEncoder())
{
    setObjectName(QStringLiteral("FormMassConvert"));
    // Non-modal so the calling window stays usable while a run goes on.
    setModal(false);
    resize(720, 560);

    lvFiles = new QTreeWidget(this);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setColumnCount(colCount);
    // A flat list: no branch indentation in front of the file names.
    lvFiles->setRootIsDecorated(false);
    // The columns share the list's width, so that nothing needs scrolling
    // sideways: the sizes as wide as their texts, the name and the status
    // sharing the rest. A long status wraps onto more lines of its row
    // (the row's tooltip holds it too); long file names are cut in their
    // middle, where the numbers of a series stay visible.
    lvFiles->setUniformRowHeights(false);
    lvFiles->setWordWrap(true);
    lvFiles->setTextElideMode(Qt::ElideMiddle);
    lvFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvFiles->header()->setStretchLastSection(false);
    for (int c : {colOriginalSize, colNewSize, colChange})
        lvFiles->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    for (int c : {colFile, colStatus})
        lvFiles->header()->setSectionResizeMode(c, QHeaderView::Stretch);
    // Without this delegate, the non-uniform rows would still be measured as one line of text
    // each.
    lvFiles->setItemDelegate(new TWrappedRows(lvFiles));
    // A column of another width wraps its texts anew.
    connect(lvFiles->header(), &QHeaderView::sectionResized, lvFiles, [this] { lvFiles->doItemsLayout(); });

    gbOptions = new QGroupBox(this);
    laQuality = new QLabel(gbOptions);
    edQuality = new QSpinBox(gbOptions);
    edQuality->setObjectName(QStringLiteral("edQuality"));
    // Prepare clamps an incoming quality below 1 to 1, matching this range.
    edQuality->setRange(1, 100);
    laQuality->setBuddy(edQuality);
    laColors = new QLabel(gbOptions);
    cbColors = new QComboBox(gbOptions);
    cbColors->setObjectName(QStringLiteral("cbColors"));
    // Each item's data is its own index; the texts are filled in by SetLanguage so that they
    // follow the language.
    for (int i = 0; i < 4; ++i)
        cbColors->addItem(QString(), i);
    laColors->setBuddy(cbColors);
    laSepiaDepth = new QLabel(gbOptions);
    edSepiaDepth = new QSpinBox(gbOptions);
    edSepiaDepth->setObjectName(QStringLiteral("edSepiaDepth"));
    // The range fits the uint8_t that Options casts the value into.
    edSepiaDepth->setRange(0, 255);
    laSize = new QLabel(gbOptions);
    cbSizeRule = new QComboBox(gbOptions);
    cbSizeRule->setObjectName(QStringLiteral("cbSizeRule"));
    // The index is read back as a TBatchSizeRule; SetLanguage captions item i with mbSizeKeep + i,
    // so the four size-rule messages must be consecutive rows.
    for (int i = 0; i < 4; ++i)
        cbSizeRule->addItem(QString(), i);
    laSize->setBuddy(cbSizeRule);
    edWidth = new QSpinBox(gbOptions);
    edWidth->setObjectName(QStringLiteral("edWidth"));
    edWidth->setRange(1, 65535);
    // These defaults stay whenever the remembered choices carry a width or height of zero.
    edWidth->setValue(1920);
    edWidth->setSuffix(QStringLiteral(" px"));
    edHeight = new QSpinBox(gbOptions);
    edHeight->setObjectName(QStringLiteral("edHeight"));
    edHeight->setRange(1, 65535);
    edHeight->setValue(1080);
    edHeight->setSuffix(QStringLiteral(" px"));
    chkProgressive = new QCheckBox(gbOptions);
    chkProgressive->setObjectName(QStringLiteral("chkProgressive"));
    chkKeepMetadata = new QCheckBox(gbOptions);
    chkKeepMetadata->setObjectName(QStringLiteral("chkKeepMetadata"));
    chkKeepMetadata->setChecked(true);
    chkOptimizedCoding = new QCheckBox(gbOptions);
    chkOptimizedCoding->setObjectName(QStringLiteral("chkOptimizedCoding"));
    chkSmallestCoding = new QCheckBox(gbOptions);
    chkSmallestCoding->setObjectName(QStringLiteral("chkSmallestCoding"));
    // One coding at a time: neither box is the standard coding.
    connect(chkOptimizedCoding, &QCheckBox::toggled, this, [this](bool on) {
        // Only turning one on clears the other; both may be off, which is the standard coding.
        if (on)
            chkSmallestCoding->setChecked(false);
    });
    connect(chkSmallestCoding, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            chkOptimizedCoding->setChecked(false);
    });
    chkSkipLarger = new QCheckBox(gbOptions);
    chkSkipLarger->setObjectName(QStringLiteral("chkSkipLarger"));
    chkSkipLarger->setChecked(true);
    chkPreserveTimes = new QCheckBox(gbOptions);
    chkPreserveTimes->setObjectName(QStringLiteral("chkPreserveTimes"));

    // A six-column grid: label/value pairs in row 0, the size rule and its two boxes in row 1,
    // check boxes in two halves below.
    auto* og = new QGridLayout(gbOptions);
    og->addWidget(laQuality, 0, 0);
    og->addWidget(edQuality, 0, 1);
    og->addWidget(laColors, 0, 2);
    og->addWidget(cbColors, 0, 3);
    og->addWidget(laSepiaDepth, 0, 4);
    og->addWidget(edSepiaDepth, 0, 5);
    og->addWidget(laSize, 1, 0);
    og->addWidget(cbSizeRule, 1, 1, 1, 3);
    og->addWidget(edWidth, 1, 4);
    og->addWidget(edHeight, 1, 5);
    og->addWidget(chkProgressive, 2, 0, 1, 3);
    og->addWidget(chkSkipLarger, 2, 3, 1, 3);
    og->addWidget(chkKeepMetadata, 3, 0, 1, 3);
    og->addWidget(chkOptimizedCoding, 3, 3, 1, 3);
    og->addWidget(chkSmallestCoding, 4, 3, 1, 3);
    og->addWidget(chkPreserveTimes, 5, 0, 1, 6);

    chkLossless = new QCheckBox(gbOptions);
    chkLossless->setObjectName(QStringLiteral("chkLossless"));
    chkMaxQuality = new QCheckBox(gbOptions);
    chkMaxQuality->setObjectName(QStringLiteral("chkMaxQuality"));
    laTargetSize = new QLabel(gbOptions);
    edTargetSize = new QLineEdit(gbOptions);
    edTargetSize->setObjectName(QStringLiteral("edTargetSize"));
    laTargetSize->setBuddy(edTargetSize);
    chkDryRun = new QCheckBox(gbOptions);
    chkDryRun->setObjectName(QStringLiteral("chkDryRun"));
    og->addWidget(chkLossless, 6, 0, 1, 3);
    og->addWidget(chkMaxQuality, 6, 3, 1, 3);
    og->addWidget(laTargetSize, 7, 0);
    og->addWidget(edTargetSize, 7, 1, 1, 2);
    og->addWidget(chkDryRun, 7, 3, 1, 3);

    gbOutput = new QGroupBox(this);
    rbOutBeside = new QRadioButton(gbOutput);
    rbOutBeside->setObjectName(QStringLiteral("rbOutBeside"));
    // The radio buttons share the output group box as parent, so Qt makes them exclusive; beside
    // the originals is the default.
    rbOutBeside->setChecked(true);
    rbOutFolder = new QRadioButton(gbOutput);
    rbOutFolder->setObjectName(QStringLiteral("rbOutFolder"));
    edOutFolder = new QLineEdit(gbOutput);
    edOutFolder->setObjectName(QStringLiteral("edOutFolder"));
    btBrowse = new QPushButton(gbOutput);
    btBrowse->setObjectName(QStringLiteral("btBrowse"));
    auto* outg = new QGridLayout(gbOutput);
    outg->addWidget(rbOutBeside, 0, 0, 1, 3);
    outg->addWidget(rbOutFolder, 1, 0);
    outg->addWidget(edOutFolder, 1, 1);
    outg->addWidget(btBrowse, 1, 2);
    chkReplace = new QCheckBox(gbOutput);
    chkReplace->setObjectName(QStringLiteral("chkReplace"));
    chkReplaceLinked = new QCheckBox(gbOutput);
    chkReplaceLinked->setObjectName(QStringLiteral("chkReplaceLinked"));
    outg->addWidget(chkReplace, 2, 0, 1, 3);
    outg->addWidget(chkReplaceLinked, 3, 0, 1, 3);

    // Range 0..1 at 0 shows an empty bar until btStartClick sets the range to the number of
    // pictures sent to the run.
    pbProgress = new QProgressBar(this);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setRange(0, 1);
    pbProgress->setValue(0);
    laProgress = new QLabel(this);
    laProgress->setObjectName(QStringLiteral("laProgress"));
    laTotals = new QLabel(this);
    laTotals->setObjectName(QStringLiteral("laTotals"));
    // Selectable so the totals can be copied.
    laTotals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btStart = new QPushButton(this);
    btStart->setObjectName(QStringLiteral("btStart"));
    // Enter in the window starts a run.
    btStart->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(laTotals, 1);
    buttons->addWidget(btStart);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvFiles, 1);
    layout->addWidget(gbOptions);
    layout->addWidget(gbOutput);
    layout->addWidget(pbProgress);
    layout->addWidget(laProgress);
    layout->addLayout(buttons);

    connect(btStart, &QPushButton::clicked, this, &TFormMassConvert::btStartClick);
    connect(btCancel, &QPushButton::clicked, this, &TFormMassConvert::btCancelClick);
    connect(btBrowse, &QPushButton::clicked, this, &TFormMassConvert::btBrowseClick);
    connect(cbSizeRule, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { UpdateSizeBoxes(); });
    // The sepia depth only matters for the sepia mode and is never editable during a run.
    connect(cbColors, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { edSepiaDepth->setEnabled(!Running() && cbColors->currentIndex() == cmSepia); });
    // textEdited fires only on user typing, so Prepare's and Browse's setText calls do not toggle
    // the radio button through this.
    connect(edOutFolder, &QLineEdit::textEdited, this, [this] { rbOutFolder->setChecked(true); });
    for (QCheckBox* box : {chkLossless, chkMaxQuality, chkReplace})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateModeChoices(); });
    // textChanged also fires on programmatic changes, so the enabled states follow any change of
    // the target size text.
    connect(edTargetSize, &QLineEdit::textChanged, this, [this] { UpdateModeChoices(); });

    auto* languageKey = new QShortcut(QKeySequence(Qt::Key_F12), this);
    // The shortcut belongs to this window; the callback is optional and does nothing when unset.
    connect(languageKey, &QShortcut::activated, this, [this] {
        if (OnLanguageKey)
            OnLanguageKey();
    });

    // Owned by the dialog; btStartClick starts it and Poll stops it once the run has finished.
    FPoll = new QTimer(this);
    FPoll->setInterval(100);
    connect(FPoll, &QTimer::timeout, this, &TFormMassConvert::Poll);

    SetLanguage(lgPTBR);
    UpdateSizeBoxes();
}

// The timer is stopped and the run released here, while every control the dialog owns still
// exists.
TFormMassConvert::~TFormMassConvert()
{
    // The run's destructor lets the pictures in progress finish.
    FPoll->stop();
    FRun.reset();
}

// Rows of the batch message table in the present language, from UTF-8; the optimizer-mode rows go
// through ModeText, which reads another table.
QString TFormMassConvert::Text(int row) const
{
    return QString::fromUtf8(BatchMsg(row, FLang));
}

QString TFormMassConvert::ModeText(int row) const
{
    return QString::fromUtf8(BatchModeMsg(row, FLang));
}

// Besides the captions, each row's status and the totals are rebuilt, because they are composed
// from message texts when shown, not stored as text.
void TFormMassConvert::SetLanguage(TLang lang)
{
    FLang = lang;
    setWindowTitle(Text(mbCaption));
    lvFiles->setHeaderLabels({Text(mbColFile), Text(mbColOriginalSize), Text(mbColNewSize), Text(mbColChange),
                              Text(mbColStatus)});
    gbOptions->setTitle(Text(mbGroupOptions));
    laQuality->setText(Text(mbQuality));
    laColors->setText(Text(mbColors));
    // The colour captions come from the general message table, through ColorRows.
    for (int i = 0; i < 4; ++i)
        cbColors->setItemText(i, QString::fromUtf8(Msg(ColorRows[i], FLang)));
    laSepiaDepth->setText(Text(mbSepiaDepth));
    laSize->setText(Text(mbSize));
    for (int i = 0; i < 4; ++i)
        cbSizeRule->setItemText(i, Text(mbSizeKeep + i));
    chkProgressive->setText(QString::fromUtf8(Msg(msProgressive, FLang)));
    chkKeepMetadata->setText(QString::fromUtf8(MsgMetadata(mdMenuKeepMetadata, FLang)));
    chkKeepMetadata->setToolTip(QString::fromUtf8(MsgMetadata(mdHintKeepMetadata, FLang)));
    chkOptimizedCoding->setText(QString::fromUtf8(MsgMetadata(mdMenuOptimizedCoding, FLang)));
    chkOptimizedCoding->setToolTip(QString::fromUtf8(MsgMetadata(mdHintOptimizedCoding, FLang)));
    chkSmallestCoding->setText(QString::fromUtf8(MsgMetadata(mdMenuSmallestCoding, FLang)));
    chkSmallestCoding->setToolTip(QString::fromUtf8(MsgMetadata(mdHintSmallestCoding, FLang)));
    chkSkipLarger->setText(Text(mbSkipLarger));
    chkPreserveTimes->setText(Text(mbPreserveTimes));
    chkLossless->setText(ModeText(mbmLossless));
    chkMaxQuality->setText(ModeText(mbmMaxQuality));
    laTargetSize->setText(ModeText(mbmTargetSize));
    edTargetSize->setPlaceholderText(ModeText(mbmTargetSizeHint));
    edTargetSize->setToolTip(ModeText(mbmTargetSizeHint));
    chkDryRun->setText(ModeText(mbmDryRun));
    chkReplace->setText(ModeText(mbmReplace));
    chkReplaceLinked->setText(ModeText(mbmReplaceLinked));
    gbOutput->setTitle(Text(mbGroupOutput));
    rbOutBeside->setText(Text(mbOutBeside));
    rbOutFolder->setText(Text(mbOutFolder));
    btBrowse->setText(Text(mbBrowse));
    btStart->setText(Text(mbStart));
    // The Cancel/Close caption is itself a message text.
    UpdateCancelButton();
    for (int row = 0; row < lvFiles->topLevelItemCount(); ++row)
        ShowResult(row);
    if (FHaveTotals)
        ShowTotals();
    // Only the cancelling notice is kept; the progress figures come back on the next Poll, at most
    // 100 ms later.
    if (FRun && FRun->Cancelled())
        laProgress->setText(Text(mbCancelling));
    else
        laProgress->clear();
}

// Ignored during a run, since FRunRows and FTaken refer to the present rows. Afterwards FResults
// and FHasResult have exactly one entry per list row, which ShowResult relies on when indexing by
// row.
void TFormMassConvert::Prepare(const std::string& folder, const std::vector<std::string>& names, int selected,
                               const TBatchOptions& options, TIniFile* settings)
{
    if (Running())
        return;
    FFolder = folder;
    FSettings = settings;
    lvFiles->clear();
    FResults.clear();
    FHasResult.clear();
    FHaveTotals = false;
    laTotals->clear();
    laProgress->clear();
    pbProgress->setRange(0, 1);
    pbProgress->setValue(0);

    std::vector<std::string> order;
    // Example: names {a, b, c} with selected 2 give rows c, a, b. With -1 or an out-of-range index
    // nothing is moved and the loop below keeps every name in its order.
    if (selected >= 0 && selected < int(names.size()))
        order.push_back(names[size_t(selected)]);
    for (int i = 0; i < int(names.size()); ++i)
        if (i != selected)
            order.push_back(names[size_t(i)]);
    // The full path is stored as raw bytes in the file column's user data, so btStartClick gets
    // the name back exactly; the shown text goes through FileNameToQt.
    const std::string prefix = AddPathDelimiter(folder);
    for (const std::string& name : order) {
        auto* item = new QTreeWidgetItem(lvFiles);
        item->setText(colFile, FileNameToQt(name));
        item->setToolTip(colFile, FileNameToQt(name));
        item->setData(colFile, Qt::UserRole, QByteArray::fromStdString(prefix + name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(colFile, Qt::Checked);
        // When stat fails, the size cell stays empty until a result with a nonzero OriginalSize
        // fills it.
        struct stat st;
        if (::stat((prefix + name).c_str(), &st) == 0)
            item->setText(colOriginalSize, SizeText(uint64_t(st.st_size)));
        item->setTextAlignment(colOriginalSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(colNewSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(colChange, Qt::AlignRight | Qt::AlignVCenter);
    }
    FResults.resize(order.size());
    FHasResult.assign(order.size(), false);
    // The list opens at its top, where the selected file (if any) is.
    if (lvFiles->topLevelItemCount() > 0)
        lvFiles->setCurrentItem(lvFiles->topLevelItem(0), colFile, QItemSelectionModel::NoUpdate);
    lvFiles->scrollToTop();
    UpdateCancelButton();

    // A quality of 0 or below arrives as 1.
    edQuality->setValue(options.Picture.Quality < 1 ? 1 : options.Picture.Quality);
    cbColors->setCurrentIndex(int(options.Picture.ColorMode));
    edSepiaDepth->setValue(options.Picture.SepiaDepth);
    chkProgressive->setChecked(options.Picture.Progressive);
    chkKeepMetadata->setChecked(options.Picture.KeepMetadata);
    // When both codings are set the smallest one wins, keeping the one-at-a-time rule of the
    // toggled handlers.
    chkOptimizedCoding->setChecked(options.Picture.OptimizedCoding && !options.Picture.SmallestCoding);
    chkSmallestCoding->setChecked(options.Picture.SmallestCoding);

    // The passed options are the defaults; the remembered choices override them only when settings
    // were given.
    TZoretSettings::TMassChoices choices{options.OutDir, options.Size, options.SkipLarger, options.PreserveTimes};
    if (settings)
        choices = TZoretSettings(*settings).MassChoices(choices);
    cbSizeRule->setCurrentIndex(int(choices.Size.Rule));
    // A zero width or height leaves the box at its present value (1920 × 1080 at first, else the
    // last one shown).
    if (choices.Size.Width > 0)
        edWidth->setValue(choices.Size.Width);
    if (choices.Size.Height > 0)
        edHeight->setValue(choices.Size.Height);
    chkSkipLarger->setChecked(choices.SkipLarger);
    chkPreserveTimes->setChecked(choices.PreserveTimes);
    edOutFolder->setText(FileNameToQt(choices.OutFolder));
    (choices.OutFolder.empty() ? rbOutBeside : rbOutFolder)->setChecked(true);
    // Re-applies every enabled state for the values just set.
    EnableChoices(true);
}

// Reads only the controls, so it can be called at any time; btStartClick and RememberChoices both
// use it.
TBatchOptions TFormMassConvert::Options() const
{
    TBatchOptions o;
    o.Picture.Quality = edQuality->value();
    // An empty box reports index -1, which is taken as index 0.
    o.Picture.ColorMode = TColorMode(cbColors->currentIndex() < 0 ? 0 : cbColors->currentIndex());
    o.Picture.SepiaDepth = uint8_t(edSepiaDepth->value());
    o.Picture.Progressive = chkProgressive->isChecked();
    o.Picture.KeepMetadata = chkKeepMetadata->isChecked();
    o.Picture.OptimizedCoding = chkOptimizedCoding->isChecked();
    o.Picture.SmallestCoding = chkSmallestCoding->isChecked();
    o.Size.Rule = TBatchSizeRule(cbSizeRule->currentIndex() < 0 ? 0 : cbSizeRule->currentIndex());
    // Width is taken only for srWidth and srFit, height only for srHeight and srFit; other rules
    // leave TBatchSize's defaults.
    if (o.Size.Rule == srWidth || o.Size.Rule == srFit)
        o.Size.Width = edWidth->value();
    if (o.Size.Rule == srHeight || o.Size.Rule == srFit)
        o.Size.Height = edHeight->value();
    o.SkipLarger = chkSkipLarger->isChecked();
    o.PreserveTimes = chkPreserveTimes->isChecked();
    // The optimizer modes; the choices they leave out are disabled, and
    // ignored here as well.
    o.Lossless = chkLossless->isChecked();
    // Lossless overrides the colours, the size and the coding, and neither the target size nor the
    // quality cap is read.
    if (o.Lossless) {
        o.Picture.ColorMode = cmRGB24;
        o.Size = TBatchSize();
        o.Picture.OptimizedCoding = true;
    } else if (!ParseBatchTargetSize(edTargetSize->text().trimmed().toStdString(), o.TargetSize)) {
        o.MaxQuality = chkMaxQuality->isChecked() ? edQuality->value() : 0;
    }
    o.DryRun = chkDryRun->isChecked();
    o.Replace = chkReplace->isChecked();
    // Linked replacing only counts together with replacing.
    o.ReplaceLinked = o.Replace && chkReplaceLinked->isChecked();
    // Replacing always runs with SkipLarger on, whatever the then-disabled box says; ShowResult
    // words such skips as not smaller.
    if (o.Replace)
        o.SkipLarger = true;
    // An empty OutDir means beside the originals; replacing never uses an output folder. Example
    // for the relative case: FFolder "/pics" and text "small" give "/pics/small".
    if (rbOutFolder->isChecked() && !o.Replace) {
        o.OutDir = FileNameFromQt(edOutFolder->text());
        // A name without a leading "/" is a folder of the pictures' folder,
        // not of wherever the program happened to be started.
        if (!o.OutDir.empty() && o.OutDir[0] != '/' && !FFolder.empty())
            o.OutDir = AddPathDelimiter(FFolder) + o.OutDir;
    }
    return o;
}

// No size box is enabled during a run; UpdateModeChoices, called after this in EnableChoices, may
// still disable both under lossless.
void TFormMassConvert::UpdateSizeBoxes()
{
    const int rule = cbSizeRule->currentIndex();
    const bool enable = !Running();
    edWidth->setEnabled(enable && (rule == srWidth || rule == srFit));
    edHeight->setEnabled(enable && (rule == srHeight || rule == srFit));
}

// The target size counts as given as soon as its text is non-empty, even before it parses, which
// is enough to take the quality and its cap away.
void TFormMassConvert::UpdateModeChoices()
{
    const bool enable = !Running();
    const bool lossless = chkLossless->isChecked();
    const bool sized = !edTargetSize->text().trimmed().isEmpty();
    const bool replace = chkReplace->isChecked();
    edQuality->setEnabled(enable && !lossless && !sized);
    chkMaxQuality->setEnabled(enable && !lossless && !sized);
    edTargetSize->setEnabled(enable && !lossless);
    cbColors->setEnabled(enable && !lossless);
    cbSizeRule->setEnabled(enable && !lossless);
    chkOptimizedCoding->setEnabled(enable && !lossless);
    chkSmallestCoding->setEnabled(enable && !lossless);
    chkSkipLarger->setEnabled(enable && !replace);
    chkReplaceLinked->setEnabled(enable && replace);
    rbOutBeside->setEnabled(enable && !replace);
    rbOutFolder->setEnabled(enable && !replace);
    edOutFolder->setEnabled(enable && !replace);
    btBrowse->setEnabled(enable && !replace);
    // These three are only turned off here; their other states come from UpdateSizeBoxes and the
    // colours handler, which is why EnableChoices calls this last.
    if (lossless) {
        edWidth->setEnabled(false);
        edHeight->setEnabled(false);
        edSepiaDepth->setEnabled(false);
    }
}

// The list stays enabled during a run so it can be scrolled and its tooltips read; only the rows'
// check boxes are locked.
void TFormMassConvert::EnableChoices(bool enable)
{
    lvFiles->setEnabled(true);
    for (int row = 0; row < lvFiles->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = lvFiles->topLevelItem(row);
        item->setFlags(enable ? item->flags() | Qt::ItemIsUserCheckable : item->flags() & ~Qt::ItemIsUserCheckable);
    }
    // Re-enabling a group box does not re-enable children that were disabled one by one, so the
    // helpers below recompute each of them.
    gbOptions->setEnabled(enable);
    gbOutput->setEnabled(enable);
    btStart->setEnabled(enable);
    UpdateSizeBoxes();
    edSepiaDepth->setEnabled(enable && cbColors->currentIndex() == cmSepia);
    UpdateModeChoices();
}

// Stores the typed folder text, not the joined OutDir, so a relative name stays relative; an empty
// string records the beside choice, as Prepare reads it back.
void TFormMassConvert::RememberChoices()
{
    if (!FSettings)
        return;
    const TBatchOptions o = Options();
    TZoretSettings(*FSettings)
        .WriteMassChoices({rbOutFolder->isChecked() ? FileNameFromQt(edOutFolder->text()) : std::string(), o.Size,
                           o.SkipLarger, o.PreserveTimes});
}

// Validates first, then sorts the checked rows into earlier-made copies, which are settled at
// once, and pictures for the run, and only then saves the choices and starts.
void TFormMassConvert::btStartClick()
{
    if (Running())
        return;
    TBatchOptions options = Options();
    TBatchTargetSize target;
    if (!options.Lossless && !edTargetSize->text().trimmed().isEmpty() &&
        !ParseBatchTargetSize(edTargetSize->text().trimmed().toStdString(), target)) {
        laProgress->setText(ModeText(mbmBadTargetSize));
        return;
    }
    // Here an empty folder text is refused too, since OutputFolderReady rejects an empty path.
    if (rbOutFolder->isChecked() && !options.Replace && !OutputFolderReady(options.OutDir))
        return;
    // Beside the originals, the copies an earlier run made are no pictures
    // to convert, and a picture that has one made with the same options is
    // done: the same run started again converts nothing.
    const bool besideOriginals = options.OutDir.empty() && !options.Replace;
    options.SkipConverted = besideOriginals;
    std::vector<TBatchItem> items;
    std::vector<TBatchResult> copies;
    std::vector<int> copyRows;
    FRunRows.clear();
    for (int row = 0; row < lvFiles->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = lvFiles->topLevelItem(row);
        if (item->checkState(colFile) != Qt::Checked)
            continue;
        const std::string path = item->data(colFile, Qt::UserRole).toByteArray().toStdString();
        // BatchCopyOriginal returns non-empty for a file that is itself a copy made beside an
        // original; such a row is reported as skipped and never sent to the run.
        const std::string original = besideOriginals ? BatchCopyOriginal(path) : std::string();
        if (!original.empty()) {
            TBatchResult copy;
            copy.Status = bsSkippedDone;
            copy.Source = path;
            copy.Target = original;
            copy.CopyOfTarget = true;
            copies.push_back(copy);
            copyRows.push_back(row);
            continue;
        }
        items.push_back({path, std::string()});
        // FRunRows[k] is the row of items[k]; Poll pairs the k-th result taken from Next with it.
        FRunRows.push_back(row);
    }
    // Unchecked rows are skipped entirely, so an all-unchecked list ends here.
    if (items.empty() && copies.empty()) {
        laProgress->setText(Text(mbNothingChecked));
        return;
    }
    // Saved only once the start is accepted; OutputFolderReady may already have created the
    // folder.
    RememberChoices();

    FTotals = TBatchTotals();
    FHaveTotals = false;
    laTotals->clear();
    // Captured for the whole report, so a later change of the boxes or of the language does not
    // reword the finished results.
    FResultsDryRun = options.DryRun;
    FResultsReplaced = options.Replace;
    // The copies are shown and counted before the run begins.
    for (size_t k = 0; k < copies.size(); ++k) {
        const size_t row = size_t(copyRows[k]);
        FResults[row] = copies[k];
        FHasResult[row] = true;
        FTotals.Add(copies[k]);
        ShowResult(int(row));
    }
    // Only copies were checked: no run is made, the report is complete, and RunFinished is emitted
    // straight away.
    if (items.empty()) {
        FHaveTotals = true;
        ShowTotals();
        UpdateCancelButton();
        emit RunFinished();
        return;
    }
    FTaken = 0;
    pbProgress->setRange(0, int(items.size()));
    pbProgress->setValue(0);
    // hardware_concurrency may report 0; that gives one job.
    const int jobs = FJobs > 0 ? FJobs : int(std::max(1u, std::thread::hardware_concurrency()));
    // The screen's colour depth is asked on this thread; the workers only
    // read what it said.
    ScreenColorDepth();
    FProgress.Start(items.size());
    FRun = std::make_unique<TBatchRun>(std::move(items), options, jobs, FEncoder);
    // Running() is already true, so these rows show the waiting status; unchecked rows keep the
    // last run's result.
    for (int row : FRunRows) {
        FHasResult[size_t(row)] = false;
        ShowResult(row);
    }
    EnableChoices(false);
    FPoll->start();
    // An immediate Poll shows the first figures without waiting a timer interval.
    Poll();
}

void TFormMassConvert::Poll()
{
    if (!FRun)
        return;
    TBatchResult r;
    // A wait of 0 takes only the results already available, so the GUI thread does not block.
    while (FRun->Next(r, 0)) {
        const int row = FRunRows[FTaken++];
        FResults[size_t(row)] = r;
        FHasResult[size_t(row)] = true;
        FTotals.Add(r);
        ShowResult(row);
        // Only real writes are reported to OnWritten; a dry run writes nothing.
        if (r.Status == bsWritten && !r.DryRun && OnWritten)
            OnWritten(r.Target);
    }
    const size_t done = FRun->Done();
    pbProgress->setValue(int(done));
    if (FRun->Cancelled()) {
        laProgress->setText(Text(mbCancelling));
    } else {
        const TBatchProgress::TFigures f = FProgress.Now(done, FTotals);
        // The four arguments fill the message's %1 to %4: done, count, bytes saved and time left.
        laProgress->setText(Text(mbProgress)
                                .arg(f.Done)
                                .arg(f.Count)
                                .arg(QString::fromStdString(f.Saved))
                                .arg(QString::fromStdString(f.Left)));
    }
    if (!FRun->Finished())
        return;
    FPoll->stop();
    // FRun is released before EnableChoices so that Running() is false for every enabling check,
    // and FHaveTotals is set before UpdateCancelButton so the button reads Close.
    FRun.reset();
    laProgress->clear();
    FHaveTotals = true;
    ShowTotals();
    EnableChoices(true);
    UpdateCancelButton();
    emit RunFinished();
}

void TFormMassConvert::ShowResult(int row)
{
    QTreeWidgetItem* item = lvFiles->topLevelItem(row);
    if (!item)
        return;
    // Without a result the new-size and change cells are cleared; the status reads waiting only
    // for checked rows during a run.
    if (!FHasResult[size_t(row)]) {
        item->setText(colNewSize, QString());
        item->setText(colChange, QString());
        item->setText(colStatus, Running() && item->checkState(colFile) == Qt::Checked ? Text(mbWaiting) : QString());
        return;
    }
    const TBatchResult& r = FResults[size_t(row)];
    if (r.OriginalSize)
        item->setText(colOriginalSize, SizeText(r.OriginalSize));
    // Only these statuses carry a new size; the rest leave both size cells blank.
    const bool sized = r.Status == bsWritten || r.Status == bsSkippedLarger || r.Status == bsSkippedNoFit;
    item->setText(colNewSize, sized ? SizeText(r.NewSize) : QString());
    item->setText(colChange, sized ? QString::fromStdString(ReportSizeChangeText(r.NewSize, r.OriginalSize)) : QString());
    QString status;
    const QString target = FileNameToQt(NameOfPath(r.Target));
    switch (r.Status) {
    case bsWritten:
        // A dry run whose target is the source itself is worded as a would-be replace.
        if (r.Replaced || (r.DryRun && r.Target == r.Source))
            status = ModeText(r.DryRun ? mbmWouldReplace : mbmReplaced);
        else
            status = (r.DryRun ? ModeText(mbmWouldWrite) : Text(mbWritten)).arg(target);
        // NoteRow, when not negative, is a message row appended after the main status.
        if (r.NoteRow >= 0)
            status += QStringLiteral("; ") + Text(r.NoteRow);
        break;
    case bsSkippedLarger:
        status = FResultsReplaced ? ModeText(mbmNotSmaller) : Text(mbSkippedLarger);
        break;
    case bsSkippedNoFit:
        status = ModeText(mbmNoFit).arg(SizeText(r.SizeLimit));
        break;
    case bsSkippedDone:
        status = Text(r.CopyOfTarget ? mbSkippedCopy : mbSkippedDone).arg(target);
        break;
    case bsCancelled:
        status = Text(mbCancelled);
        break;
    // Any status not listed above is shown as a failure.
    case bsFailed:
    default:
        status = Text(mbFailed).arg(FileNameToQt(BatchFailureText(r.Failure, r.Message, FLang)));
        break;
    }
    // How the optimizer modes made it.
    if (r.Status == bsWritten || r.Status == bsSkippedLarger) {
        if (r.Treatment == btLossless)
            status += QStringLiteral(" · ") + ModeText(mbmLosslessNote);
        else if (r.Treatment == btQualityChosen)
            status += QStringLiteral(" · ") + ModeText(mbmQualityNote).arg(r.Quality);
        else if (r.Treatment == btTurnedByPixels)
            status += QStringLiteral(" · ") + ModeText(mbmTurnedNote).arg(r.Quality);
    }
    item->setText(colStatus, status);
    // The row's tooltip names the file and says its status whole.
    const QString tip = item->text(colFile) + QLatin1Char('\n') + status;
    // Every column gets the same tooltip, so the whole status is readable wherever the row is
    // hovered.
    for (int c = 0; c < colCount; ++c)
        item->setToolTip(c, tip);
}

void TFormMassConvert::ShowTotals()
{
    const int64_t saved = FTotals.Saved();
    // Example: 10 MB of originals becoming 12 MB gives -2 MB, shown as "-" followed by the size of
    // 2 MB; the change in brackets is added only when there were original bytes.
    QString savedText = saved < 0 ? QStringLiteral("-") + SizeText(uint64_t(-saved)) : SizeText(uint64_t(saved));
    if (FTotals.OriginalBytes)
        savedText += QStringLiteral(" (%1)").arg(
            QString::fromStdString(ReportSizeChangeText(FTotals.NewBytes, FTotals.OriginalBytes)));
    const QString dryRun = FResultsDryRun ? ModeText(mbmDryRunTotals) + QLatin1Char(' ') : QString();
    // A run with cancelled pictures uses the message with one more count; the skips of all three
    // kinds are summed in both.
    if (FTotals.Cancelled > 0) {
        laTotals->setText(dryRun + Text(mbTotalsCancelled)
                                       .arg(FTotals.Written)
                                       .arg(FTotals.SkippedLarger + FTotals.SkippedDone + FTotals.SkippedNoFit)
                                       .arg(FTotals.Failed)
                                       .arg(FTotals.Cancelled)
                                       .arg(savedText));
        return;
    }
    laTotals->setText(dryRun +
                      Text(mbTotals)
                          .arg(FTotals.Written)
                          .arg(FTotals.SkippedLarger + FTotals.SkippedDone + FTotals.SkippedNoFit)
                          .arg(FTotals.Failed)
                          .arg(savedText));
}

void TFormMassConvert::UpdateCancelButton()
{
    // Cancel until a run has ended; then there is nothing left to cancel.
    btCancel->setText(Text(!Running() && FHaveTotals ? mbClose : mbCancel));
}

// Reports on the progress line and returns false in each refusing case, so btStartClick can simply
// return.
bool TFormMassConvert::OutputFolderReady(const std::string& folder)
{
    struct stat st;
    // An empty path or a path naming something other than a folder is refused outright.
    if (folder.empty() || (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))) {
        laProgress->setText(Text(mbNoFolder));
        return false;
    }
    // Does not exist: the user is asked, and declining or a failed creation refuses.
    if (::stat(folder.c_str(), &st) != 0) {
        // Missing: made when the user wants it.
        const std::string question =
            Text(mbCreateFolder).arg(FileNameToQt(RemovePathDelimiter(folder))).toStdString();
        if (!Dialogs().AskYesNo(this, question)) {
            laProgress->setText(Text(mbNoFolder));
            return false;
        }
        if (const int code = MakeFolderPath(RemovePathDelimiter(folder))) {
            laProgress->setText(
                Text(mbFolderNotWritable).arg(FileNameToQt(FileErrorReason(RemovePathDelimiter(folder), code, FLang))));
            return false;
        }
    }
    // Every picture would fail to be written: said once, before any runs.
    if (const int code = FolderWriteError(folder)) {
        laProgress->setText(
            Text(mbFolderNotWritable).arg(FileNameToQt(FileErrorReason(RemovePathDelimiter(folder), code, FLang))));
        return false;
    }
    return true;
}

// During a run the window stays; Poll releases the run once the pictures in progress are done, and
// the button then reads Close.
void TFormMassConvert::btCancelClick()
{
    if (FRun) {
        FRun->Cancel();
        laProgress->setText(Text(mbCancelling));
        return;
    }
    close();
}

void TFormMassConvert::btBrowseClick()
{
    // The chooser opens at the typed folder, or at the pictures' folder when nothing is typed.
    const QString start = edOutFolder->text().isEmpty() ? FileNameToQt(FFolder) : edOutFolder->text();
    const QString dir = QFileDialog::getExistingDirectory(this, Text(mbChooseFolder), start);
    // An empty result means the chooser was cancelled: nothing changes.
    if (dir.isEmpty())
        return;
    edOutFolder->setText(dir);
    // setText does not emit textEdited, so the folder choice is selected here.
    rbOutFolder->setChecked(true);
}

void TFormMassConvert::closeEvent(QCloseEvent* event)
{
    // A run is never dropped half-way: closing asks it to stop, and the
    // window stays until the pictures in progress are written.
    if (FRun) {
        FRun->Cancel();
        laProgress->setText(Text(mbCancelling));
        // The ignored event keeps the window open; a later close goes through once Poll has
        // released the run.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
