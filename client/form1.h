// The main window: three edits, the hint label and the Convert button, wired to the
// controller that holds the behaviour.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "client/form_view.h"

namespace tolvrek {

class TForm1Controller;

// A label that reports double clicks (the web-server hint).
class TDblClickLabel : public QLabel {
  public:
    using QLabel::QLabel;
    std::function<void()> on_double_click;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class TForm1 : public QWidget, public IFormView {
  public:
    explicit TForm1(QWidget* parent = nullptr);

    // Connects the handlers and runs FormCreate.
    void Attach(TForm1Controller& controller);

    String Text(FormEdit edit) const override;
    void SetText(FormEdit edit, StringView text) override;

    QLineEdit* edSrc;
    QLineEdit* edDest;
    QLineEdit* edParams;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    TDblClickLabel* Label4;
    QPushButton* bnTest;
    QAction* edSrcButton;
    QAction* edDestButton;

  private:
    QLineEdit* EditOf(FormEdit edit) const;
};

// Message boxes and file dialogs of the real screen.
class TQtDialogs : public IMessageBoxes, public IFileDialogs {
  public:
    explicit TQtDialogs(QWidget* owner) : owner_(owner) {}
    void ShowMessage(StringView text) override;
    void ShowError(StringView text) override;
    std::optional<String> OpenFile(StringView filter, StringView initial_file) override;
    std::optional<String> SaveFile(StringView initial_file) override;

  private:
    QWidget* owner_;
};

// "Desc|*.a;*.b|Any|*.*" → Qt's "Desc (*.a *.b);;Any (*.*)".
QString QtFilterFromDesignFilter(StringView filter);

inline QString ToQString(StringView s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
inline String FromQString(const QString& s) {
    return String(s.utf16(), s.utf16() + s.size());
}

}  // namespace tolvrek
