#include "client/command_line.h"

#include <cstdlib>
#include <ostream>

namespace tolvrek {

String TConsoleForm::Text(FormEdit edit) const {
    return texts_.at(edit);
}

void TConsoleForm::SetText(FormEdit edit, StringView text) {
    texts_[edit] = String(text);
}

void TConsoleForm::ShowMessage(StringView text) {
    out_ << Utf16ToUtf8(text) << std::endl;
}

void TConsoleForm::ShowError(StringView text) {
    err_ << Utf16ToUtf8(text) << std::endl;
}

int RunConvertCommand(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2 || args.size() > 3) {
        PrintUsage(err);
        return kExitUsage;
    }
    TConsoleForm form(out, err);
    TForm1Controller controller(form, form, form);
    controller.FormCreate();
    form.SetText(FormEdit::Source, args[0]);
    form.SetText(FormEdit::Dest, args[1]);
    if (args.size() == 3) form.SetText(FormEdit::Params, args[2]);
    switch (controller.Convert()) {
        case ConvertOutcome::Complete:
            return kExitComplete;
        case ConvertOutcome::ConverterProblem:
            return kExitConverterProblem;
        case ConvertOutcome::NotFound:
        case ConvertOutcome::Error:
            break;
    }
    return kExitActivationError;
}

StartMode ChooseStartMode(const std::vector<String>& params) {
    if (params.empty()) return StartMode::Window;
    const String& first = params[0];
    if (first == u"--help" || first == u"-h") return StartMode::Help;
    if (first == u"--convert") return StartMode::Convert;
    if (first == u"--convert-all") return StartMode::ConvertAll;
    for (const String& p : params)
        if (!p.empty() && p[0] == u'-') return StartMode::Usage;
    return StartMode::Window;
}

bool DisplayNamed() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

void PrintNoDisplay(std::ostream& err) {
    err << "Tolvrek: no display was found, so the window cannot open.\n"
           "Without a display, convert from the command line:\n"
           "  tolvrek --convert SOURCE DEST [PARAMS]\n"
           "(tolvrek --help explains it.)\n";
}

void PrintUsage(std::ostream& out) {
    out << "Usage:\n"
           "  tolvrek                                  open the conversion window\n"
           "  tolvrek --convert SOURCE DEST [PARAMS]   convert without a window\n"
           "  tolvrek --convert-all [OPTIONS] SOURCE DESTFOLDER [PARAMS]\n"
           "                                           convert every message of a folder,\n"
           "                                           a Maildir, an mbox or an Outlook\n"
           "                                           data file (.pst, .ost)\n"
           "  tolvrek --convert-all SOURCE --combine FILE.pdf [PARAMS]\n"
           "                                           convert every message into one PDF\n"
           "  tolvrek --help                           show this text\n"
           "\n"
           "--convert does exactly what the window's Convert button does: it saves the\n"
           "three texts to Tolvrek.xml beside the program, activates the converter\n"
           "(Zentrova.dll, then ZentrovaPro.dll beside the program, else the registered\n"
           "class) and converts SOURCE into DEST as PARAMS direct (default: the saved\n"
           "parameters, \"-c html\" at first). It prints the message the window would show.\n"
           "\n"
           "Exit status: 0 \"Convert complete!\", 1 the converter reported a problem,\n"
           "2 no converter could be activated or a converter call failed, 64 bad usage;\n"
           "the window without a display: 69.\n"
           "\n"
           "--convert-all takes SOURCE as a folder (its .eml, .msg and .emlx files, not\n"
           "its subfolders), a Maildir (cur/ and new/), an mbox file (mboxo, mboxrd,\n"
           "mboxcl2; read as a stream), an Outlook data file (.pst, .ost: its folders\n"
           "become subfolders) or one message file, and converts every message\n"
           "into DESTFOLDER (made when missing) as \"NNNNN subject.ext\": the message's\n"
           "place in its folder and its subject. A file this run did not write is never\n"
           "replaced or followed; a taken name becomes \"NNNNN subject (2).ext\". Worker\n"
           "processes, one per core, each with its own converter, convert the messages;\n"
           "a worker that crashes, hangs or runs out of memory is replaced and its\n"
           "message reported. PARAMS, one argument or several, defaults to \"-c html\".\n"
           "Options, anywhere after --convert-all:\n"
           "  --manifest FILE.jsonl   append one JSON line per finished message\n"
           "  --resume                skip the messages the manifest has as converted\n"
           "  --shard I/N             convert only the messages whose index is I-1 mod N\n"
           "  --time-limit SECONDS    per message (default 300)\n"
           "  --memory-limit MB       address space of a worker (default 2048)\n"
           "  --workers N             worker processes (default: processor cores)\n"
           "SIGTERM, SIGINT and SIGHUP end a run cleanly with its summary. Exit status:\n"
           "0 every message converted, 1 any failed, the run was stopped or none was\n"
           "found, 2 no converter could be activated, 64 bad usage.\n"
           "\n"
           "--combine FILE.pdf (with PDF output, \"-c pdf\", and no DESTFOLDER) joins the\n"
           "messages' PDFs into FILE.pdf instead of writing one file per message: oldest\n"
           "message first, one bookmark per message (\"date \u2014 sender \u2014 subject\"), page\n"
           "labels numbering each message's pages (\"3-1\", \"3-2\").\n"
           "\n"
           "PARAMS understood by the stand-in converter (Zentrova.dll):\n"
           "  -c FORMAT   output format: html (default), htm, txt, eml (an exact copy\n"
           "              of an .eml source; not available for .msg sources), or pdf\n"
           "              (the html page made into PDF by this program's own HTML-to-PDF\n"
           "              service, with the listed attachments embedded as files)\n"
           "  -pdfa       with -c pdf: an archival PDF (PDF/A-3b) that carries the source\n"
           "              message and the attachments as associated files\n"
           "  -attachments embed|pages|list\n"
           "              with -c pdf: embed the attachments as files (default), also show\n"
           "              them as pages after the message with an outline, or only list them\n"
           "  -tz ZONE    show the date in ZONE (local, utc or a name such as Europe/Berlin)\n"
           "              with the sender's own offset\n"
           "  -lang CODE  header labels in en (default), de, fr, es, it, nl, pt, ja or zh\n"
           "Sources are .eml (MIME) messages or Outlook .msg items (mail, appointments,\n"
           "contacts, tasks). Words are separated by blanks; double quotes group a word.\n";
}

}  // namespace tolvrek
