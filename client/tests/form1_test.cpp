// The real window on Qt's offscreen platform: layout, texts, tab order, and the
// wiring of every control to its handler.
#include "client/form1.h"

#include <QAction>
#include <QApplication>
#include <QtTest/QtTest>

#include "client/form_controller.h"
#include "client/tests/fake_form.h"
#include "platform/testing/temp_dir.h"
#include "util/program_folder.h"

using namespace tolvrek;

// QtTest runs init before and cleanup after each private slot, so every test below gets its own
// empty program folder.
class Form1Test : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        dir_ = std::make_unique<tolvrek::testing::TempDir>();
        // An empty program folder: no settings file, no converter.
        SetProgramFolderOverride(dir_->upath());
    }
    // The override is cleared first so it never names a folder that has already been deleted.
    void cleanup() {
        SetProgramFolderOverride(u"");
        dir_.reset();
    }

    void layoutMatchesTheDesign() {
        TForm1 form;
        QCOMPARE(form.objectName(), QStringLiteral("Form1"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Zentrova ActiveX test"));
        QCOMPARE(form.size(), QSize(454, 144));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(form.minimumSize(), form.maximumSize());

        QCOMPARE(form.edSrc->geometry(), QRect(56, 8, 385, 21));
        QCOMPARE(form.edDest->geometry(), QRect(56, 40, 385, 21));
        QCOMPARE(form.edParams->geometry(), QRect(56, 72, 385, 21));
        QCOMPARE(form.Label4->geometry(), QRect(56, 104, 269, 26));
        QCOMPARE(form.bnTest->geometry(), QRect(368, 104, 75, 25));
        QCOMPARE(form.Label2->pos(), QPoint(16, 11));
        QCOMPARE(form.Label3->pos(), QPoint(26, 42));
        QCOMPARE(form.Label1->pos(), QPoint(16, 75));

        QCOMPARE(form.edSrc->text(), QStringLiteral("c:\\Source.msg"));
        QCOMPARE(form.edDest->text(), QStringLiteral("c:\\Dest.htm"));
        QCOMPARE(form.edParams->text(), QStringLiteral("-c html"));
        QCOMPARE(form.Label2->text(), QStringLiteral("Source"));
        QCOMPARE(form.Label3->text(), QStringLiteral("Dest"));
        QCOMPARE(form.Label1->text(), QStringLiteral("Params"));
        QCOMPARE(form.bnTest->text(), QStringLiteral("Convert"));
        QVERIFY(form.Label4->wordWrap());
        QCOMPARE(form.Label4->text(),
                 QStringLiteral("If you use ActiveX on a web-server, please, remember to register "
                                "it in your web-server account"));
        QCOMPARE(form.font().pointSize(), 8);
        // The browse buttons live inside the source and dest edits as actions; the params edit has
        // none.
        QVERIFY(form.edSrc->actions().contains(form.edSrcButton));
        QVERIFY(form.edDest->actions().contains(form.edDestButton));
        QVERIFY(form.edParams->actions().isEmpty());
    }

    void tabOrderStartsAtParams() {
        TForm1 form;
        // The widgets the Tab key visits, in order (embedded buttons take no focus).
        const auto next_tab_stop = [](QWidget* from) {
            // Walk the focus chain, skipping widgets without Tab focus; reaching from again ends
            // the walk, so a chain with no other stop returns from instead of looping.
            QWidget* w = from->nextInFocusChain();
            while (w != from && !(w->focusPolicy() & Qt::TabFocus))
                w = w->nextInFocusChain();
            return w;
        };
        // Four checks close the ring: Params, Source, Dest, Convert, then back to Params.
        QCOMPARE(next_tab_stop(form.edParams), static_cast<QWidget*>(form.edSrc));
        QCOMPARE(next_tab_stop(form.edSrc), static_cast<QWidget*>(form.edDest));
        QCOMPARE(next_tab_stop(form.edDest), static_cast<QWidget*>(form.bnTest));
        QCOMPARE(next_tab_stop(form.bnTest), static_cast<QWidget*>(form.edParams));
    }

    void controlsReachTheirHandlers() {
        TForm1 form;
        tolvrek::testing::FakeForm boxes;  // answers the boxes and dialogs
        boxes.dialog_answer = u"/mail/picked.eml";
        // The real form is the view while the fake answers boxes and dialogs, so the clicks below
        // go through the real wiring.
        TForm1Controller controller(form, boxes, boxes);
        form.Attach(controller);

        // The source button opens a dialog whose scripted answer is written into the source edit.
        form.edSrcButton->trigger();
        QCOMPARE(form.edSrc->text(), QStringLiteral("/mail/picked.eml"));
        // With no answer the dest dialog counts as cancelled and the dest edit keeps its design
        // text, yet the call is still recorded, giving two.
        boxes.dialog_answer.reset();
        form.edDestButton->trigger();
        QCOMPARE(form.edDest->text(), QStringLiteral("c:\\Dest.htm"));
        QCOMPARE(boxes.dialog_calls.size(), size_t{2});

        // No converter anywhere: the click ends in the class-creation error.
        QTest::mouseClick(form.bnTest, Qt::LeftButton);
        QCOMPARE(boxes.errors.size(), size_t{1});
        QVERIFY(boxes.errors[0].find(u"ClassID: {1EA8EE18-48CB-49B6-9525-CF08BD600175}") !=
                String::npos);

        // A double click on the hint also asks for the unregistered class, so a second error
        // appears and no message.
        QTest::mouseDClick(form.Label4, Qt::LeftButton);
        QCOMPARE(boxes.errors.size(), size_t{2});
        QVERIFY(boxes.messages.empty());
    }

    void designFilterBecomesQtFilter() {
        // Each label|pattern pair becomes 'label (patterns)' with ';' turned into a blank, and
        // pairs are joined by ';;', so '*.eml;*.msg' becomes '(*.eml *.msg)'.
        QCOMPARE(
            QtFilterFromDesignFilter(kMailFileFilter),
            QStringLiteral("Mail messages files (eml, msg) (*.eml *.msg);;Any file (*.*) (*.*)"));
    }

  private:
    std::unique_ptr<tolvrek::testing::TempDir> dir_;
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
