/*
 * Builds the fixed-size main window from hand-placed widgets and exposes it to a controller
 * through the IFormView text accessors, while TQtDialogs supplies the Qt message boxes and file
 * dialogs. The constructor only lays widgets out. Attach must run afterwards to connect the
 * embedded edit buttons, the Convert button and the label's double click to the controller, and it
 * then calls FormCreate. File filters written in the pipe-separated design form are rewritten for
 * QFileDialog by QtFilterFromDesignFilter.
 */
#include "client/form1.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>

#include "client/form_controller.h"

namespace tolvrek {

namespace {

// The client area size, used both for setFixedSize and for centring the window on the screen.
constexpr int kClientWidth = 454;
constexpr int kClientHeight = 144;

// The "..." caption of an edit's embedded button, drawn at the button's size.
QIcon EllipsisIcon(const QFont& font) {
    // The 19 by 17 pixmap matches the embedded button. The transparent fill leaves only the text
    // visible on any theme.
    QPixmap pixmap(19, 17);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(font);
    painter.setPen(QApplication::palette().color(QPalette::ButtonText));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("..."));
    return QIcon(pixmap);
}

// adjustSize sizes the label to its text, so only the position is given and longer captions widen
// the label.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->adjustSize();
    label->move(x, y);
    return label;
}

// Every edit shares the same 385 by 21 size, so the edits differ only in position.
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(x, y, 385, 21);
    return edit;
}

}  // namespace

// The base handler runs first. Before Attach sets the callback, a double click gets only the
// default behaviour.
void TDblClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    QLabel::mouseDoubleClickEvent(event);
    if (on_double_click) on_double_click();
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zentrova ActiveX test"));
    // "MS Sans Serif" is rarely installed here: prefer the narrow sans faces whose
    // metrics match the design's, then whatever sans face fontconfig offers.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    // The window background takes the button colour so the form looks like a dialog face.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    Label2 = MakeLabel(this, "Label2", QStringLiteral("Source"), 16, 11);
    edSrc = MakeEdit(this, "edSrc", QStringLiteral("c:\\Source.msg"), 56, 8);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("Dest"), 26, 42);
    edDest = MakeEdit(this, "edDest", QStringLiteral("c:\\Dest.htm"), 56, 40);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Params"), 16, 75);
    edParams = MakeEdit(this, "edParams", QStringLiteral("-c html"), 56, 72);

    const QIcon ellipsis = EllipsisIcon(font);
    // The trailing action draws the icon inside the right end of the edit, and the returned
    // QAction is what Attach connects to the controller.
    edSrcButton = edSrc->addAction(ellipsis, QLineEdit::TrailingPosition);
    edSrcButton->setObjectName(QStringLiteral("edSrcSubEditButton0"));
    edSrcButton->setToolTip(QStringLiteral("..."));
    edDestButton = edDest->addAction(ellipsis, QLineEdit::TrailingPosition);
    edDestButton->setObjectName(QStringLiteral("edDestSubEditButton0"));
    edDestButton->setToolTip(QStringLiteral("..."));

    Label4 = new TDblClickLabel(
        QStringLiteral("If you use ActiveX on a web-server, please, remember to register it in "
                       "your web-server account"),
        this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setWordWrap(true);
    Label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label4->setGeometry(56, 104, 269, 26);

    bnTest = new QPushButton(QStringLiteral("Convert"), this);
    bnTest->setObjectName(QStringLiteral("bnTest"));
    bnTest->setGeometry(368, 104, 75, 25);

    // Tab moves from params to source, then destination, then Convert, and focus starts in params.
    setTabOrder(edParams, edSrc);
    setTabOrder(edSrc, edDest);
    setTabOrder(edDest, bnTest);
    edParams->setFocus();

    // A dialog border: the client area has a fixed size.
    setFixedSize(kClientWidth, kClientHeight);
    // Only a title and a close button are requested, matching the fixed size.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // With no primary screen the window keeps its default position. Otherwise, for an area centred
    // at (960,540), the top-left lands at (733,468).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
}

void TForm1::Attach(TForm1Controller& controller) {
    // The lambdas capture the controller by reference, so it must outlive the form. Using this as
    // the context drops the connections when the form is destroyed.
    connect(edSrcButton, &QAction::triggered, this,
            [&controller] { controller.edSrcSubEditButton0Click(); });
    connect(edDestButton, &QAction::triggered, this,
            [&controller] { controller.edDestSubEditButton0Click(); });
    connect(bnTest, &QPushButton::clicked, this, [&controller] { controller.bnTestClick(); });
    Label4->on_double_click = [&controller] { controller.Label4DblClick(); };
    controller.FormCreate();
}

// Params falls out of the switch, as would any unlisted value, so edParams is the fallback.
QLineEdit* TForm1::EditOf(FormEdit edit) const {
    switch (edit) {
        case FormEdit::Source:
            return edSrc;
        case FormEdit::Dest:
            return edDest;
        case FormEdit::Params:
            break;
    }
    return edParams;
}

String TForm1::Text(FormEdit edit) const {
    return FromQString(EditOf(edit)->text());
}

void TForm1::SetText(FormEdit edit, StringView text) {
    EditOf(edit)->setText(ToQString(text));
}

void TQtDialogs::ShowMessage(StringView text) {
    QMessageBox::information(owner_, QApplication::applicationDisplayName(), ToQString(text));
}

void TQtDialogs::ShowError(StringView text) {
    QMessageBox::critical(owner_, QApplication::applicationDisplayName(), ToQString(text));
}

// Parts alternate between description and patterns. For "Mail|*.eml;*.msg|X" only i=0 runs, giving
// "Mail (*.eml *.msg)", and the unpaired "X" is dropped. An empty filter gives an empty result.
QString QtFilterFromDesignFilter(StringView filter) {
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        QString description = parts[i];
        // Qt reads the patterns from the last parentheses; keep them unambiguous.
        entries << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

std::optional<String> TQtDialogs::OpenFile(StringView filter, StringView initial_file) {
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only one file that already exists can be chosen.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QtFilterFromDesignFilter(filter));
    dialog.selectFile(ToQString(initial_file));
    // Cancelling or selecting nothing yields nullopt. Otherwise the first selected path is
    // converted back to String.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return FromQString(dialog.selectedFiles().first());
}

// No name filter is set here, unlike OpenFile.
std::optional<String> TQtDialogs::SaveFile(StringView initial_file) {
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(ToQString(initial_file));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return FromQString(dialog.selectedFiles().first());
}

}  // namespace tolvrek
