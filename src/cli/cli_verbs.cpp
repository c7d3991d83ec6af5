#include "cli/cli_verbs.h"

#include <QHash>

namespace quillbox {

namespace {

using Kind = CliCommand::Kind;

// The general help's column for what a command does.
constexpr qsizetype summaryColumn = 36;

const std::vector<CliVerb> verbs{
    {"pair",
     {Kind::pair},
     {{"pair <code> [--name <device name>]", "pair with the code the Pellomar dashboard shows"}},
     "Usage: quillbox_cli pair <code> [--name <device name>]\n"
     "\n"
     "Pairs this computer with your Pellomar account. The code is the one the dashboard shows\n"
     "under Add storage > A computer (for example ABCD-EFGH). The device name is this\n"
     "computer's name unless --name gives another.\n",
     cli_verbs::parsePair,
     CliReach::initialised,
     CliFolderArgument::none,
     cli_verbs::runPair,
     R"sh(        # after --name comes a device name of the user's choice
        [[ $prev == --name ]] || mapfile -t COMPREPLY < <(compgen -W "--name" -- "$cur")
)sh",
     R"roff(.TP
.BI pair " code " \fR[\fB\-\-name " device name" \fR]
Pair this computer with the code that the Pellomar dashboard shows.
The device name defaults to the host name.
)roff"},
    {"share",
     {Kind::share},
     {{"share [--yes] <folder>", "share a folder (relative folders are taken from here)"},
      {"share --read-only[=false] <folder>", "share a folder that Pellomar may not change (or may again)"}},
     "Usage: quillbox_cli share [--yes] [--read-only[=false]] <folder>\n"
     "\n"
     "Shares a folder with Pellomar, so that you can reach its files from your other devices.\n"
     "A relative folder is taken from the current folder. Only file names, sizes and dates\n"
     "are sent to Pellomar, never file contents.\n"
     "\n"
     "With --read-only, Pellomar may list, preview and download the folder's files but not\n"
     "change anything in it; --read-only=false lets it change files again. Either works on a\n"
     "folder that is already shared.\n"
     "\n"
     "System folders, other users' home folders, Pellomar's own folders and folders inside or\n"
     "around a shared folder cannot be shared. Pellomar's own folders and the places that\n"
     "hold passwords and keys (.ssh, .gnupg, keyrings, browser profiles, ...) are left out of\n"
     "every shared folder. Sharing your whole home folder, or such a place itself, is asked\n"
     "first on a terminal; --yes answers yes.\n",
     cli_verbs::parseShare,
     CliReach::paired,
     CliFolderArgument::existing,
     cli_verbs::runShare,
     R"sh(        # options, then the one folder: nothing once a folder is given
        local word given=0
        for word in "${COMP_WORDS[@]:2:COMP_CWORD-2}"; do
            [[ $word == -* ]] || given=1
        done
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--yes --read-only --read-only=false" -- "$cur")
        elif ((!given)); then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
)sh",
     R"roff(.TP
.BR share " [" \-\-yes "] \fIfolder\fP"
Share a folder.
A relative folder is taken from the working folder.
Refused, with the reason: the whole file system
.RI ( / ),
every system folder itself and anything inside one
.RI ( /etc ", " /usr ", " /var ", " /boot ", " /home ", " /tmp ", " /media ", " /mnt ,
and
.I /root
for a user who is not root), except folders below
.IR /var/home ", " /srv ", " /opt " and " /run/media ;
folders on a kernel file system
.RI ( /proc ", " /sys );
another user's home folder; Pellomar's own folders; and a folder inside a shared folder or one
that holds a shared folder ("Already shared as part of \fI/home/me\fP").
Sharing the whole home folder, or one of the places that hold credentials (see
.BR "WHAT STAYS PRIVATE" ),
is asked first on a terminal;
.B \-\-yes
answers yes, and without a terminal it is needed.
.TP
.BI "share \-\-read\-only" " folder"
Share a folder read\-only, or make a shared folder read\-only: Pellomar may list it, preview and
download its files, but every command that would change it (new folders, renames, moves in or out,
copies into it, deletions, restores into it, clean\-ups, uploads) is refused with
"This folder is shared read\-only".
.B \-\-read\-only=false
lets Pellomar change files in it again.
)roff"},
    {"unshare",
     {Kind::unshare},
     {{"unshare <folder>", "stop sharing a folder"}},
     "Usage: quillbox_cli unshare <folder>\n"
     "\n"
     "Stops sharing a folder. Nothing in it is deleted.\n",
     cli_verbs::parseUnshare,
     CliReach::paired,
     CliFolderArgument::any,
     cli_verbs::runUnshare,
     R"sh(        if ((COMP_CWORD == 2)); then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
)sh",
     R"roff(.TP
.BI unshare " folder"
Stop sharing a folder; it may already be gone.
The server is told at once that the folder's entries are gone (it waits at most a few seconds;
when the server cannot be reached, a line says so and the folder is no longer shared all the same).
)roff"},
    {"exclude",
     {Kind::exclude},
     {{"exclude <folder> add|remove|list", "keep items of a shared folder from Pellomar"}},
     "Usage: quillbox_cli exclude <folder> add <pattern>\n"
     "       quillbox_cli exclude <folder> remove <pattern>\n"
     "       quillbox_cli exclude <folder> list\n"
     "\n"
     "Keeps items of a shared folder from Pellomar: they are not indexed, and commands from\n"
     "Pellomar cannot reach them. Patterns are written as in a .gitignore file and taken\n"
     "relative to the shared folder: \"*.tmp\" (at any depth), \"node_modules/\" (folders\n"
     "only), \"/Private/\" (only at the top), \"**\" (everything), \"!keep.me\" (brings back\n"
     "what an earlier pattern excluded). Quote patterns so the shell leaves them alone.\n",
     cli_verbs::parseExclude,
     CliReach::paired,
     CliFolderArgument::any,
     cli_verbs::runExclude,
     R"sh(        if ((COMP_CWORD == 2)); then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        elif ((COMP_CWORD == 3)); then
            mapfile -t COMPREPLY < <(compgen -W "add remove list" -- "$cur")
        fi
)sh",
     R"roff(.TP
.BI exclude " folder " add " pattern"
.PD 0
.TP
.BI exclude " folder " remove " pattern"
.TP
.BI exclude " folder " list
.PD
Keep items of a shared folder from Pellomar: they are left out of the index and of change reports,
and a command naming one is refused as if it lay outside the shared folders.
Patterns are written as in a
.I .gitignore
file, relative to the shared folder:
.I *.tmp
matches at any depth,
.I node_modules/
folders only,
.I /Private/
only at the top,
.I **
everything, and
.I !keep.me
brings back what an earlier pattern excluded (an item inside an excluded folder stays excluded).
Quote patterns so that the shell leaves them alone.
)roff"},
    {"pause",
     {Kind::pause},
     {{"pause [--for 1h | --until 08:00]", "pause the agent, for a while or until resumed"}},
     "Usage: quillbox_cli pause [--for 1h|30m | --until 08:00]\n"
     "\n"
     "Pauses Pellomar on this computer: it stops reaching the shared folders until you\n"
     "resume it, also after a restart. With --for (up to a day) or --until (the next\n"
     "time the clock shows that local time), it resumes by itself then.\n",
     cli_verbs::parsePause,
     CliReach::paired,
     CliFolderArgument::none,
     cli_verbs::runPause,
     R"sh(        # after --for and --until come a duration and a time of the user's choice
        ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "--for --until" -- "$cur")
)sh",
     R"roff(.TP
.BR pause " [" \-\-for " \fIduration\fR | " \-\-until " \fIHH:MM\fR]"
Pause the agent: the device goes offline until resumed, also after a restart. With
.B \-\-for
(such as 1h, 30m or 1h30m, at most a day) or
.B \-\-until
(the next time the clock shows that local time) it resumes by itself then.
)roff"},
    {"resume",
     {Kind::resume},
     {{"resume", "resume it"}},
     "Usage: quillbox_cli resume\n"
     "\n"
     "Resumes Pellomar after a pause, and starts it again after it was quit from its tray\n"
     "menu.\n",
     cli_verbs::parseResume,
     CliReach::paired,
     CliFolderArgument::none,
     cli_verbs::runResume,
     nullptr,
     R"roff(.TP
.B resume
Resume it.
)roff"},
    {"status",
     {Kind::status},
     {{"status [--json] [--skipped]", "show the pairing, the state and the shared folders"}},
     "Usage: quillbox_cli status [--json] [--skipped]\n"
     "\n"
     "Shows the pairing, the state, when the index last reached Pellomar, and the shared\n"
     "folders, with the reason for any that is missing; when this device is not paired, why\n"
     "the last pairing ended. --json prints the same as JSON. --skipped lists the items the\n"
     "index cannot carry (names that are not valid UTF-8), one a line.\n",
     cli_verbs::parseStatus,
     CliReach::initialised,
     CliFolderArgument::none,
     cli_verbs::runStatus,
     R"sh(        mapfile -t COMPREPLY < <(compgen -W "--json --skipped" -- "$cur")
)sh",
     R"roff(.TP
.BR status " [" \-\-json ]
Show the pairing, the state, the last activity, when the index last reached the server, and the
shared folders with the reason for any that is missing; when the device is not paired, why the
last pairing ended. With
.B \-\-json
as one JSON object. With
.B \-\-skipped
it lists the items the index cannot carry (names that are not valid UTF\-8), one a line.
)roff"},
    {"unpair",
     {Kind::unpair},
     {{"unpair", "disconnect this device from Pellomar"}},
     "Usage: quillbox_cli unpair\n"
     "\n"
     "Disconnects this computer from Pellomar: the background program stops and no longer\n"
     "starts at sign-in. Your files stay as they are.\n",
     cli_verbs::parseUnpair,
     CliReach::paired,
     CliFolderArgument::none,
     cli_verbs::runUnpair,
     nullptr,
     R"roff(.TP
.B unpair
Disconnect this device from Pellomar and remove the registration of the background program.
The server is first told that none of the device's folders is shared any longer, as for
.BR unshare .
)roff"},
    {"drives",
     {Kind::drives, Kind::shareDrive, Kind::declineDrive},
     {{"drives", "list plugged-in drives offered for sharing"},
      {"drives share <serial>", "share an offered drive"},
      {"drives decline <serial>", "don't offer that drive again"}},
     "Usage: quillbox_cli drives\n"
     "       quillbox_cli drives share <serial>\n"
     "       quillbox_cli drives decline <serial>\n"
     "\n"
     "Lists the plugged-in drives that Pellomar offers to share (serial, name, folder), shares\n"
     "one, or declines it so that it is not offered again.\n",
     cli_verbs::parseDrives,
     CliReach::paired,
     CliFolderArgument::none,
     cli_verbs::runDrives,
     R"sh(        ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "share decline" -- "$cur")
)sh",
     R"roff(.TP
.B drives
List plugged\-in drives that are offered for sharing.
.TP
.BI "drives share" " serial"
Share an offered drive.
.TP
.BI "drives decline" " serial"
Do not offer that drive again.
)roff"},
    {"log",
     {Kind::log},
     {{"log [options]", "show what Pellomar did on this computer"}},
     "Usage: quillbox_cli log [-n <count>] [--since <time>] [--json] [--follow]\n"
     "\n"
     "Shows what Pellomar did on this computer, oldest first, in local time: each command of\n"
     "the server (what it listed, previewed, moved, copied, deleted, uploaded or downloaded),\n"
     "the scans of the shared folders, and folders that went missing or came back. Without -n\n"
     "or --since, the last 20. --since takes a time back from now (30s, 15m, 2h, 3d) or a date\n"
     "and time (2024-05-01, 2024-05-01T14:00). --json prints one JSON object per line;\n"
     "--follow keeps printing new records until you press Ctrl+C.\n",
     cli_verbs::parseLog,
     CliReach::alone,
     CliFolderArgument::none,
     cli_verbs::runLog,
     R"sh(        # after -n and --since come a count and a time of the user's choice
        [[ $prev == -n || $prev == --since ]] ||
            mapfile -t COMPREPLY < <(compgen -W "-n --since --json --follow" -- "$cur")
)sh",
     R"roff(.TP
.BR log " [\-n \fIcount\fP] [\-\-since \fItime\fP] [\-\-json] [\-\-follow]"
Show what Pellomar did on this computer, oldest first, in local time: each command of the server,
the scans of the shared folders, and folders that went missing or came back. Without
.B \-n
or
.BR \-\-since ,
the last 20.
.B \-\-since
takes a time back from now (30s, 15m, 2h, 3d) or a date and time (2024\-05\-01T14:00);
.B \-\-json
prints one JSON object per line;
.B \-\-follow
keeps printing new records. The log is kept in
.IR $XDG_STATE_HOME/quillbox/activity.jsonl .
)roff"},
    {"restore",
     {Kind::restore},
     {{"restore <id>", "put back a deletion shown by \"log\""}},
     "Usage: quillbox_cli restore <id>\n"
     "\n"
     "Puts back an item that a recorded deletion moved to the trash, at its place or next\n"
     "to it. The id is the one \"quillbox_cli log\" shows; the item must still be in the\n"
     "trash and inside a shared folder.\n",
     cli_verbs::parseRestore,
     CliReach::paired,
     CliFolderArgument::none,
     cli_verbs::runRestore,
     nullptr,
     R"roff(.TP
.BI restore " id"
Put back an item that a recorded deletion moved to the trash; the id is the one
.B log
shows.
)roff"},
    {"diagnostics",
     {Kind::diagnostics},
     {{"diagnostics", "print what a fault report needs (no token)"}},
     "Usage: quillbox_cli diagnostics\n"
     "\n"
     "Prints what a fault report needs: the version, the system, the server, this device,\n"
     "the state, the agent's folders and the last lines of the background program's log.\n"
     "It holds no password or token.\n",
     cli_verbs::parseDiagnostics,
     CliReach::initialised,
     CliFolderArgument::none,
     cli_verbs::runDiagnostics,
     nullptr,
     R"roff(.TP
.B diagnostics
Print what a fault report needs: the version, the system, the server, this device, the state, the
agent's folders and the last lines of the background program's log (kept in
.IR $XDG_STATE_HOME/quillbox/program.log ).
It holds no password or token.
)roff"},
    {"proxy",
     {Kind::proxy},
     {{"proxy [system|none|set <url>]", "choose the proxy to the server, or show the choice"}},
     "Usage: quillbox_cli proxy [system | none | set <url>]\n"
     "\n"
     "Chooses how Pellomar reaches its server. system (the default) uses this computer's proxy\n"
     "settings (the http_proxy, https_proxy and no_proxy variables on Linux); none connects\n"
     "directly; set uses the proxy at <url>: http://host:port for an HTTP proxy, socks5://host:port\n"
     "for SOCKS5, with user:password@ before the host when the proxy asks for them. The password\n"
     "is kept in the system's secret store, never in the settings. Secure connections go through\n"
     "the proxy encrypted end to end. Without an argument, shows the choice.\n",
     cli_verbs::parseProxy,
     CliReach::alone,
     CliFolderArgument::none,
     cli_verbs::runNetwork,
     R"sh(        # after set comes the proxy's address
        ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "system none set" -- "$cur")
)sh",
     R"roff(.TP
.BR proxy " [" system " | " none " | " set " \fIurl\fR]"
Choose how the agent reaches its server:
.B system
(the default) uses this computer's proxy settings (the http_proxy, https_proxy, all_proxy and
no_proxy variables),
.B none
connects directly, and
.B set
uses the proxy at
.IR url :
http://host:port for an HTTP proxy, socks5://host:port for SOCKS5, with user:password@ before the
host when the proxy asks for them. The password is kept in the system's secret store, never in the
settings. Secure connections pass through the proxy encrypted end to end. Without an argument,
shows the choice.
)roff"},
    {"network",
     {Kind::network},
     {{"network [--metered allow|wait]", "whether transfers use metered connections"}},
     "Usage: quillbox_cli network [--metered allow | --metered wait]\n"
     "\n"
     "Chooses whether transfers use a metered connection (a phone's hotspot, a capped plan, as\n"
     "the system marks it). With wait (the default) transfers wait for a connection that is not\n"
     "metered; everything else goes on. With allow they run on any connection. Without an\n"
     "argument, shows the choice.\n",
     cli_verbs::parseNetwork,
     CliReach::alone,
     CliFolderArgument::none,
     cli_verbs::runNetwork,
     R"sh(        if ((COMP_CWORD == 2)); then
            mapfile -t COMPREPLY < <(compgen -W "--metered" -- "$cur")
        elif [[ $prev == --metered ]]; then
            mapfile -t COMPREPLY < <(compgen -W "allow wait" -- "$cur")
        fi
)sh",
     R"roff(.TP
.BR network " [" \-\-metered " " allow " | " wait ]
Whether transfers use a metered connection (a phone's hotspot, a capped plan, as the system marks
it). With
.B wait
(the default) transfers wait for a connection that is not metered while everything else goes on;
with
.B allow
they run on any connection. Without an argument, shows the choice.
)roff"},
    {"limit",
     {Kind::limit},
     {{"limit [--up N] [--down N]", "cap the bandwidth of transfers, in kB/s (0: none)"}},
     "Usage: quillbox_cli limit [--up <kB/s>] [--down <kB/s>]\n"
     "\n"
     "Caps the bandwidth transfers use: --up for what this computer sends, --down for what it\n"
     "receives, in kB/s (1000 bytes a second); 0 is no limit. A transfer under way follows a new\n"
     "limit at once. Without an argument, shows the limits.\n",
     cli_verbs::parseLimit,
     CliReach::alone,
     CliFolderArgument::none,
     cli_verbs::runNetwork,
     R"sh(        # after --up and --down come numbers of the user's choice
        [[ $prev == --up || $prev == --down ]] ||
            mapfile -t COMPREPLY < <(compgen -W "--up --down" -- "$cur")
)sh",
     R"roff(.TP
.BR limit " [" \-\-up " \fIkB/s\fR] [" \-\-down " \fIkB/s\fR]"
Cap the bandwidth of transfers:
.B \-\-up
for what this computer sends,
.B \-\-down
for what it receives, in kB/s (1000 bytes a second); 0 is no limit. A transfer under way follows a
new limit at once. Without an argument, shows the limits.
)roff"},
};

} // namespace

const std::vector<CliVerb>& cliVerbs() {
    return verbs;
}

const CliVerb* findCliVerb(const QString& name) {
    const auto found = std::find_if(verbs.begin(), verbs.end(),
                                    [&](const CliVerb& verb) { return name == QLatin1String(verb.name); });
    return found == verbs.end() ? nullptr : &*found;
}

const CliVerb* cliVerbOf(Kind kind) {
    const auto found = std::find_if(verbs.begin(), verbs.end(), [&](const CliVerb& verb) {
        return std::find(verb.kinds.begin(), verb.kinds.end(), kind) != verb.kinds.end();
    });
    return found == verbs.end() ? nullptr : &*found;
}

QString cliHelp(const QString& command) {
    if (const CliVerb* verb = findCliVerb(command)) {
        return QString::fromUtf8(verb->help);
    }
    QString help = QStringLiteral(
        "Usage: quillbox_cli <command> [arguments]\n"
        "\n"
        "Connects this computer to Pellomar from a terminal. The background program quillbox_service\n"
        "(next to this program) does the work; this program changes its settings, starts it when it\n"
        "is not running and shows what it reports.\n"
        "\n"
        "Commands:\n");
    const auto line = [&help](const char* usage, const char* summary) {
        help += QStringLiteral("  ") + QString::fromUtf8(usage).leftJustified(summaryColumn) +
                QString::fromUtf8(summary) + QLatin1Char('\n');
    };
    for (const CliVerb& verb : verbs) {
        for (const CliUsageLine& usage : verb.lines) {
            line(usage.usage, usage.summary);
        }
    }
    line("--help", "show this text");
    line("--version", "show the version");
    help += QStringLiteral(
        "\n"
        "\"quillbox_cli <command> --help\" shows the help of one command.\n"
        "\n"
        "Exit status: 0 on success, 1 when the command failed, 2 for a command line it doesn't "
        "understand.\n");
    return help;
}

QString cliCompletionScript() {
    QString words;
    for (const CliVerb& verb : verbs) {
        words += QString::fromUtf8(verb.name) + QLatin1Char(' ');
    }
    words += QStringLiteral("help --help --version");
    QString script =
        QStringLiteral("# bash completion for quillbox_cli\n"
                       "# Made by quillbox_cli --print-completion from its table of commands.\n"
                       "# Standalone: it uses only bash's own compgen, so it works with or without the "
                       "bash-completion\n"
                       "# package's helpers.\n"
                       "\n"
                       "_quillbox_cli() {\n"
                       "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
                       "    local prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                       "    COMPREPLY=()\n"
                       "\n"
                       "    if ((COMP_CWORD == 1)); then\n"
                       "        mapfile -t COMPREPLY < <(compgen -W \"%1\" -- \"$cur\")\n"
                       "        return\n"
                       "    fi\n"
                       "    case ${COMP_WORDS[1]} in\n")
            .arg(words);
    for (const CliVerb& verb : verbs) {
        if (verb.completion != nullptr) {
            script += QStringLiteral("    ") + QString::fromUtf8(verb.name) + QStringLiteral(")\n") +
                      QString::fromUtf8(verb.completion) + QStringLiteral("        ;;\n");
        }
    }
    script += QStringLiteral("    esac\n"
                             "    return 0\n"
                             "}\n"
                             "\n"
                             "complete -F _quillbox_cli quillbox_cli\n");
    return script;
}

QString cliManualCommands() {
    QString roff;
    for (const CliVerb& verb : verbs) {
        roff += QString::fromUtf8(verb.manual);
    }
    return roff;
}

} // namespace quillbox
