#include "cli/cli_commands.h"

#include "activity/activity_log.h"
#include "activity/activity_restore.h"
#include "activity/activity_words.h"
#include "agent_controller.h"
#include "cli/cli_network.h"
#include "core/json.h"
#include "core/platform_info.h"
#include "core/timed_pause.h"
#include "engine/status_words.h"
#include "platform/device_identity.h"
#include "platform/missing_root.h"
#include "platform/server_address.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <chrono>

namespace quillbox {

namespace {

using Kind = CliCommand::Kind;

// A command line that is not understood: the fault, then where to read more (the command's own
// help when the command is known).
CliUsageError usage(const QString& message, const QString& command = QString()) {
    if (!command.isEmpty()) {
        return {message + QStringLiteral("\nRun \"quillbox_cli ") + command +
                QStringLiteral(" --help\" for its usage.")};
    }
    return {message + QStringLiteral("\nRun \"quillbox_cli --help\" for the commands.")};
}

// One wording for two cases: a command that finds no pairing at the start, and a change of the
// shared folders that finds the pairing gone by the time it is applied.
QString notPaired() {
    return QStringLiteral("This device is not paired. Pair it first: quillbox_cli pair <code>");
}

// The line that says what the agent does, in the words of the window's home screen, with the
// status's own explanation after it.
QString stateLine(const AgentController& controller) {
    // Needs a paired controller: the configuration is dereferenced without a test, and printStatus
    // returns early for an unpaired device before it gets here.
    const AgentStatus& status = controller.status();
    QString line = statusWords(*controller.config(), status).label;
    // While paused, the label stands alone, whatever message the status still carries. A message
    // equal to the label is dropped too, so the same words are not printed on both sides of the
    // dash.
    if (!controller.config()->paused && status.message && !status.message->isEmpty() &&
        *status.message != line) {
        line += QStringLiteral(" — ") + *status.message;
    }
    return line;
}

Json statusJson(const AgentController& controller) {
    Json object = Json::object();
    object["paired"] = controller.config().has_value();
    if (const auto& config = controller.config()) {
        object["config"] =
            Json{{"serverUrl", toUtf8(config->serverUrl)},   {"deviceId", toUtf8(config->deviceId)},
                 {"deviceName", toUtf8(config->deviceName)}, {"workspaceName", toUtf8(config->workspaceName)},
                 {"roots", textArray(config->roots)},        {"paused", config->paused}};
        if (config->pausedUntil) {
            object["config"]["pausedUntil"] = toUtf8(config->pausedUntil->toString(Qt::ISODate));
        }
        Json shares = Json::object(); // only the folders not shared by default
        for (const auto& [root, options] : config->shares.asKeyValueRange()) {
            shares[toUtf8(root)] =
                Json{{"excluded", textArray(options.excluded)}, {"readOnly", options.readOnly}};
        }
        object["config"]["shares"] = std::move(shares);
    } else {
        object["config"] = nullptr;
    }
    object["status"] = controller.status().toJson();
    object["newDrives"] = ServiceSnapshot{{}, controller.newDrives()}.toJson()["newDrives"];
    const auto& sent = controller.indexSentAt();
    object["indexSentAt"] = sent ? Json(toUtf8(sent->toUTC().toString(Qt::ISODateWithMs))) : Json();
    return object;
}

void printStatus(const AgentController& controller, QTextStream& out) {
    const auto& config = controller.config();
    const AgentStatus& status = controller.status();
    if (!config) {
        // After the server ended the pairing, its reason stays the news until the next pairing.
        if (status.state == AgentState::unpaired && status.message && !status.message->isEmpty()) {
            out << "Not paired: " << *status.message << '\n';
        } else {
            out << "Not paired.\n";
        }
        out << "Pair this device with: quillbox_cli pair <code>\n";
        return;
    }
    out << "Device:        " << config->deviceName << '\n';
    out << "Workspace:     " << config->workspaceName << '\n';
    out << "Server:        " << config->serverUrl << '\n';
    out << "State:         " << stateLine(controller) << '\n';
    out << "Commands run:  " << status.commandsRun << '\n';
    out << "Indexed:       " << status.indexed << " items\n";
    const auto& sent = controller.indexSentAt();
    out << "Index sent:    "
        << (sent ? cliTimeAgo(sent->toLocalTime(), QDateTime::currentDateTime()) : QStringLiteral("not yet"))
        << '\n';
    if (status.lastActivity) {
        out << "Last activity: " << *status.lastActivity << '\n';
    }
    printNetworkStatus(controller, out);
    for (const QString& notice : status.notices) {
        out << "Limit:         " << notice << '\n';
    }
    if (status.skippedCount > 0) {
        out << "Not indexed:   " << status.skippedCount << (status.skippedCount == 1 ? " item" : " items")
            << " the index cannot carry (list them with: quillbox_cli status --skipped)\n";
    }
    out << "Shared folders:";
    if (config->roots.isEmpty()) {
        out << " none (share one with: quillbox_cli share <folder>)";
    }
    out << '\n';
    for (const QString& root : config->roots) {
        out << "  " << root;
        const ShareOptions share = config->shareOf(root);
        if (share.readOnly) {
            out << "  (read-only)";
        }
        if (!share.excluded.isEmpty()) {
            out << "  (excluded: " << share.excluded.join(QStringLiteral(", ")) << ')';
        }
        if (status.missingRoots.contains(root)) {
            out << "  (missing: " << missingRootReason(root) << ')';
        }
        out << '\n';
    }
    for (const NewDrive& drive : controller.newDrives()) {
        out << "New drive:     " << drive.name << " at " << drive.root << " (serial " << drive.serial
            << "; quillbox_cli drives share|decline " << drive.serial << ")\n";
    }
}

// The items left out of the index, one a line (or as JSON), and how many there are beyond the list.
void printSkipped(const AgentStatus& status, bool json, QTextStream& out) {
    if (json) {
        const Json object{{"skippedCount", status.skippedCount}, {"skipped", textArray(status.skipped)}};
        out << QString::fromStdString(object.dump(2)) << '\n';
        return;
    }
    if (status.skippedCount == 0) {
        out << "Every item of the shared folders can be indexed.\n";
        return;
    }
    out << status.skippedCount << (status.skippedCount == 1 ? " item is" : " items are")
        << QStringLiteral(" not in the index, as the name is not valid UTF-8 (the bytes that are not show "
                          "as \uFFFD). Rename them to make them visible in Pellomar.\n");
    for (const QString& item : status.skipped) {
        out << "  " << item << '\n';
    }
    if (const std::int64_t more = status.skippedCount - status.skipped.size(); more > 0) {
        out << QStringLiteral("  … and %1 more\n").arg(more);
    }
}

// Right after a start, the background program may not have written its status yet: polls for a
// few seconds until it shows something other than "starting". Five seconds covers a start on a
// loaded machine; a quarter second between reads keeps the wait short without busy reading.
QCoro::Task<void> settle(AgentController& controller) {
    constexpr qint64 longestWaitMs = 5000;
    constexpr std::chrono::milliseconds betweenReads{250};
    QElapsedTimer waited;
    waited.start();
    // At a quarter second a round this makes about 20 reads at most, fewer when the reads
    // themselves take time, as the clock runs through them. An unpaired controller leaves at once.
    // Running out of time is no error: the callers go on with whatever status is there, even
    // "starting".
    while (controller.config() && controller.status().state == AgentState::starting &&
           waited.elapsed() < longestWaitMs) {
        co_await QCoro::sleepFor(betweenReads);
        co_await controller.pollService();
    }
}

// Records shown by default when neither -n nor --since limits them.
constexpr qsizetype defaultLogCount = 20;
// The pause between two looks for new records under --follow, so a new record shows up roughly
// half a second after it was written at the latest.
constexpr std::chrono::milliseconds followInterval{500};

void printRecord(const ActivityRecord& record, bool json, bool restorable, QTextStream& out) {
    // JSON output is one compact object per line, with line breaks inside texts escaped, so a
    // reader can split the output by line. The restore hint is for people and is left out here.
    if (json) {
        out << QString::fromStdString(record.toJson().dump()) << '\n';
        return;
    }
    const ActivityWords words = activityWords(record);
    out << record.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << "  " << record.id
        << "  " << ActivityRecord::outcomeName(record.outcome).leftJustified(8) << "  " << words.title;
    if (!words.detail.isEmpty()) {
        out << ": " << words.detail;
    }
    if (!record.message.isEmpty()) {
        out << " — " << record.message;
    }
    if (restorable) {
        out << " (restore with: quillbox_cli restore " << record.id << ')';
    }
    out << '\n';
}

// "log": the recent records, oldest first, then (--follow) every new one as it comes.
QCoro::Task<int> showLog(const CliCommand& command, QTextStream& out) {
    // This reader gives the existing records here and is asked for new ones by the follow loop
    // below, so it has to live as long as that loop.
    ActivityReader reader{ActivityLog()};
    const std::vector<ActivityRecord> all = reader.readAll();
    // Holds positions in the full list instead of copies of the records, because isRestorable
    // takes the whole list and a position in it; a filtered copy would lose both.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!command.since || all[i].at >= *command.since) {
            shown.push_back(i);
        }
    }
    // An explicit -n wins, with or without --since. With --since alone the limit is the number of
    // matches, so nothing is cut; with neither it is the default count.
    const qsizetype limit = command.count.value_or(command.since ? shown.size() : defaultLogCount);
    if (static_cast<qsizetype>(shown.size()) > limit) {
        // The records run from oldest to newest, so cutting at the front keeps the latest ones:
        // with 50 matches and a limit of 20, the first 30 positions go and 30 to 49 stay.
        shown.erase(shown.begin(), shown.end() - limit);
    }
    // Kept out of JSON output, where a line of prose would break a parser, and out of --follow,
    // where records may still come.
    if (shown.empty() && !command.json && !command.follow) {
        out << "Nothing recorded yet.\n";
    }
    if (!command.json && !shown.empty()) {
        // The columns follow printRecord: the time takes 19 characters and two spaces, so "Id"
        // starts at the 22nd; ids of eight characters and the outcome padded to eight each take
        // ten with their gap. A change of the format there has to be repeated here.
        out << "Time                 Id        Result    What\n";
    }
    for (const std::size_t i : shown) {
        printRecord(all[i], command.json, isRestorable(all, i), out);
    }
    // The stream buffers its output, so without this flush the records already found could stay
    // unseen while the follow loop sleeps. The loop flushes after each round for the same reason.
    out.flush();
    // Nothing in the loop ends it: with --follow the command runs until the process is stopped,
    // and the return below is reached only without it.
    while (command.follow) {
        co_await QCoro::sleepFor(followInterval);
        for (const ActivityRecord& record : reader.readNew()) {
            // Followed records are printed without a restore hint, as only the new ones are at
            // hand here, not the full list that the check needs.
            printRecord(record, command.json, false, out);
        }
        out.flush();
    }
    co_return cli_exit::ok;
}

// "restore <id>": puts back what a recorded deletion moved to the trash.
QCoro::Task<int> restoreFromLog(const AgentController& controller, const QString& id, QTextStream& out,
                                QTextStream& err) {
    ActivityLog log;
    const std::vector<ActivityRecord> records = readActivity(log);
    const ActivityRecord* record = findActivity(records, id);
    if (!record) {
        err << "No record with the id " << id << " in the activity log. See: quillbox_cli log\n";
        co_return cli_exit::failed;
    }
    // The subtraction turns the pointer back into a position: a record three places after the
    // start gives 3. This holds only while findActivity points into this same vector, so the
    // vector must not be copied or changed in between.
    if (!isRestorable(records, static_cast<std::size_t>(record - records.data()))) {
        err << "Record " << id << " is not a deletion that can still be restored.\n";
        co_return cli_exit::failed;
    }
    // The roots shared now are passed along, not those from the time of the deletion. The
    // configuration is dereferenced here because runCliCommand lets no unpaired device get this
    // far.
    auto restoring = restoreDeletion(*record, controller.config()->roots, log);
    const QString placed = co_await std::move(restoring);
    out << "Restored: " << placed << '\n';
    co_return cli_exit::ok;
}

bool readOnlyShare(const AgentController& controller, const QString& root) {
    return controller.config() && controller.config()->shareOf(root).readOnly;
}

// exclude <folder> add|remove|list [<pattern>]
QCoro::Task<int> exclude(AgentController& controller, CliCommand command, QTextStream& out) {
    const QString& root = command.argument;
    if (command.action == QStringLiteral("list")) {
        if (!controller.config()->roots.contains(root)) {
            throw Error(QStringLiteral("Not shared: ") + root);
        }
        const QStringList patterns = controller.config()->shareOf(root).excluded;
        if (patterns.isEmpty()) {
            out << "Nothing is excluded from " << root << '\n';
        }
        for (const QString& pattern : patterns) {
            out << pattern << '\n';
        }
        co_return cli_exit::ok;
    }
    const bool adding = command.action == QStringLiteral("add");
    auto changing = adding ? controller.addExclusion(root, command.pattern)
                           : controller.removeExclusion(root, command.pattern);
    const bool changed = co_await std::move(changing);
    if (adding) {
        out << (changed ? "Excluded from " : "Already excluded from ") << root << ": " << command.pattern
            << '\n';
    } else {
        out << (changed ? "No longer excluded from " : "Was not excluded from ") << root << ": "
            << command.pattern << '\n';
    }
    co_return cli_exit::ok;
}

QCoro::Task<int> runPaired(AgentController& controller, CliCommand command, QTextStream& out,
                           QTextStream& err, const CliAsk& ask) {
    switch (command.kind) {
    case Kind::restore: {
        auto restoring = restoreFromLog(controller, command.argument, out, err);
        co_return co_await std::move(restoring);
    }
    case Kind::share: {
        const ShareReview review = controller.reviewShare(command.argument);
        if (!review.refusal.isEmpty()) {
            err << review.refusal << '\n';
            co_return cli_exit::failed;
        }
        if (command.yes && !review.warning.isEmpty()) {
            err << "Warning: " << review.warning << '\n';
        }
        if (!review.question.isEmpty() && !command.yes) {
            QString question = review.question;
            for (const QString& line : review.skipped) {
                question += QStringLiteral("\n  ") + line;
            }
            if (!ask) {
                err << question << "\nTo share it, run: quillbox_cli share --yes " << command.argument
                    << '\n';
                co_return cli_exit::failed;
            }
            if (!ask(question)) {
                err << "Not shared: " << command.argument << '\n';
                co_return cli_exit::failed;
            }
        }
        // Decided on the roots as stored at the moment of the change, not as read at the start:
        // another program may have changed them since. A new folder is read-only from the start.
        auto adding =
            controller.addRoot(command.argument, ShareOptions{{}, command.readOnly.value_or(false)});
        if (!co_await std::move(adding)) {
            if (!controller.config()) {
                err << notPaired() << '\n'; // unpaired meanwhile
                co_return cli_exit::failed;
            }
            if (command.readOnly) {
                auto setting = controller.setReadOnly(command.argument, *command.readOnly);
                if (co_await std::move(setting)) {
                    out << (*command.readOnly ? "Now shared read-only: "
                                              : "The server may change files again: ")
                        << command.argument << '\n';
                    co_return cli_exit::ok;
                }
            }
            out << "Already shared" << (readOnlyShare(controller, command.argument) ? " read-only: " : ": ")
                << command.argument << '\n';
            co_return cli_exit::ok;
        }
        out << (command.readOnly.value_or(false) ? "Shared read-only: " : "Shared: ") << command.argument
            << '\n';
        co_return cli_exit::ok;
    }
    case Kind::exclude: {
        auto excluding = exclude(controller, command, out);
        co_return co_await std::move(excluding);
    }
    case Kind::unshare: {
        auto removing = controller.removeRoot(command.argument);
        if (!co_await std::move(removing)) {
            err << (controller.config() ? QStringLiteral("Not shared: ") + command.argument : notPaired())
                << '\n';
            co_return cli_exit::failed;
        }
        out << "No longer shared: " << command.argument << '\n';
        if (!controller.takeBackProblem().isEmpty()) {
            err << controller.takeBackProblem() << '\n';
        }
        co_return cli_exit::ok;
    }
    case Kind::pause: {
        std::optional<QDateTime> until;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (command.action == QStringLiteral("for")) {
            until = pauseEndAfter(command.argument, now);
        } else if (command.action == QStringLiteral("until")) {
            until = pauseEndAt(command.argument, now);
        }
        co_await controller.stop(until);
        out << pausedLabel(until) << ".\n";
        co_return cli_exit::ok;
    }
    case Kind::resume:
        co_await controller.start();
        out << "Resumed.\n";
        co_return cli_exit::ok;
    case Kind::unpair:
        co_await controller.unpair();
        out << "This device was unpaired.\n";
        if (!controller.takeBackProblem().isEmpty()) {
            err << controller.takeBackProblem() << '\n';
        }
        co_return cli_exit::ok;
    case Kind::drives:
        co_await settle(controller);
        if (controller.newDrives().isEmpty()) {
            out << "No new drives.\n";
        }
        for (const NewDrive& drive : controller.newDrives()) {
            out << drive.serial << '\t' << drive.name << '\t' << drive.root << '\n';
        }
        co_return cli_exit::ok;
    case Kind::shareDrive:
    case Kind::declineDrive: {
        co_await settle(controller);
        const QList<NewDrive> offered = controller.newDrives();
        const auto drive = std::find_if(offered.begin(), offered.end(),
                                        [&](const NewDrive& d) { return d.serial == command.argument; });
        if (drive == offered.end()) {
            err << "No new drive with the serial " << command.argument << ". See: quillbox_cli drives\n";
            co_return cli_exit::failed;
        }
        const bool share = command.kind == Kind::shareDrive;
        auto deciding = controller.decideNewDrive(*drive, share);
        co_await std::move(deciding);
        out << (share ? "Shared: " : "Declined: ") << drive->name << " (" << drive->root << ")\n";
        co_return cli_exit::ok;
    }
    default:
        co_return cli_exit::usage;
    }
}

} // namespace

QString cliHelp(const QString& command) {
    static const QHash<QString, QString> commands{
        {QStringLiteral("pair"),
         QStringLiteral(
             "Usage: quillbox_cli pair <code> [--name <device name>]\n"
             "\n"
             "Pairs this computer with your Pellomar account. The code is the one the dashboard shows\n"
             "under Add storage > A computer (for example ABCD-EFGH). The device name is this\n"
             "computer's name unless --name gives another.\n")},
        {QStringLiteral("share"),
         QStringLiteral(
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
             "first on a terminal; --yes answers yes.\n")},
        {QStringLiteral("exclude"),
         QStringLiteral(
             "Usage: quillbox_cli exclude <folder> add <pattern>\n"
             "       quillbox_cli exclude <folder> remove <pattern>\n"
             "       quillbox_cli exclude <folder> list\n"
             "\n"
             "Keeps items of a shared folder from Pellomar: they are not indexed, and commands from\n"
             "Pellomar cannot reach them. Patterns are written as in a .gitignore file and taken\n"
             "relative to the shared folder: \"*.tmp\" (at any depth), \"node_modules/\" (folders\n"
             "only), \"/Private/\" (only at the top), \"**\" (everything), \"!keep.me\" (brings back\n"
             "what an earlier pattern excluded). Quote patterns so the shell leaves them alone.\n")},
        {QStringLiteral("unshare"), QStringLiteral("Usage: quillbox_cli unshare <folder>\n"
                                                   "\n"
                                                   "Stops sharing a folder. Nothing in it is deleted.\n")},
        {QStringLiteral("pause"),
         QStringLiteral("Usage: quillbox_cli pause [--for 1h|30m | --until 08:00]\n"
                        "\n"
                        "Pauses Pellomar on this computer: it stops reaching the shared folders until you\n"
                        "resume it, also after a restart. With --for (up to a day) or --until (the next\n"
                        "time the clock shows that local time), it resumes by itself then.\n")},
        {QStringLiteral("resume"),
         QStringLiteral(
             "Usage: quillbox_cli resume\n"
             "\n"
             "Resumes Pellomar after a pause, and starts it again after it was quit from its tray\n"
             "menu.\n")},
        {QStringLiteral("status"),
         QStringLiteral(
             "Usage: quillbox_cli status [--json] [--skipped]\n"
             "\n"
             "Shows the pairing, the state, when the index last reached Pellomar, and the shared\n"
             "folders, with the reason for any that is missing; when this device is not paired, why\n"
             "the last pairing ended. --json prints the same as JSON. --skipped lists the items the\n"
             "index cannot carry (names that are not valid UTF-8), one a line.\n")},
        {QStringLiteral("unpair"),
         QStringLiteral(
             "Usage: quillbox_cli unpair\n"
             "\n"
             "Disconnects this computer from Pellomar: the background program stops and no longer\n"
             "starts at sign-in. Your files stay as they are.\n")},
        {QStringLiteral("drives"),
         QStringLiteral(
             "Usage: quillbox_cli drives\n"
             "       quillbox_cli drives share <serial>\n"
             "       quillbox_cli drives decline <serial>\n"
             "\n"
             "Lists the plugged-in drives that Pellomar offers to share (serial, name, folder), shares\n"
             "one, or declines it so that it is not offered again.\n")},
        {QStringLiteral("log"),
         QStringLiteral(
             "Usage: quillbox_cli log [-n <count>] [--since <time>] [--json] [--follow]\n"
             "\n"
             "Shows what Pellomar did on this computer, oldest first, in local time: each command of\n"
             "the server (what it listed, previewed, moved, copied, deleted, uploaded or downloaded),\n"
             "the scans of the shared folders, and folders that went missing or came back. Without -n\n"
             "or --since, the last 20. --since takes a time back from now (30s, 15m, 2h, 3d) or a date\n"
             "and time (2024-05-01, 2024-05-01T14:00). --json prints one JSON object per line;\n"
             "--follow keeps printing new records until you press Ctrl+C.\n")},
        {QStringLiteral("restore"),
         QStringLiteral(
             "Usage: quillbox_cli restore <id>\n"
             "\n"
             "Puts back an item that a recorded deletion moved to the trash, at its place or next\n"
             "to it. The id is the one \"quillbox_cli log\" shows; the item must still be in the\n"
             "trash and inside a shared folder.\n")},
    };
    if (const auto found = commands.constFind(command); found != commands.constEnd()) {
        return *found;
    }
    if (const QString network = networkHelp(command); !network.isEmpty()) {
        return network;
    }
    return QStringLiteral(
        "Usage: quillbox_cli <command> [arguments]\n"
        "\n"
        "Connects this computer to Pellomar from a terminal. The background program quillbox_service\n"
        "(next to this program) does the work; this program changes its settings, starts it when it\n"
        "is not running and shows what it reports.\n"
        "\n"
        "Commands:\n"
        "  pair <code> [--name <device name>]  pair with the code the Pellomar dashboard shows\n"
        "  share [--yes] <folder>              share a folder (relative folders are taken from here)\n"
        "  share --read-only[=false] <folder>  share a folder that Pellomar may not change (or may again)\n"
        "  unshare <folder>                    stop sharing a folder\n"
        "  exclude <folder> add|remove|list    keep items of a shared folder from Pellomar\n"
        "  pause [--for 1h | --until 08:00]  pause the agent, for a while or until resumed\n"
        "  resume                              resume it\n"
        "  status [--json] [--skipped]         show the pairing, the state and the shared folders\n"
        "  unpair                              disconnect this device from Pellomar\n"
        "  drives                              list plugged-in drives offered for sharing\n"
        "  drives share <serial>               share an offered drive\n"
        "  drives decline <serial>             don't offer that drive again\n"
        "  log [options]                       show what Pellomar did on this computer\n"
        "  restore <id>                        put back a deletion shown by \"log\"\n"
        "  proxy [system|none|set <url>]       choose the proxy to the server, or show the choice\n"
        "  network [--metered allow|wait]      whether transfers use metered connections\n"
        "  limit [--up N] [--down N]           cap the bandwidth of transfers, in kB/s (0: none)\n"
        "  --help                              show this text\n"
        "  --version                           show the version\n"
        "\n"
        "\"quillbox_cli <command> --help\" shows the help of one command.\n"
        "\n"
        "Exit status: 0 on success, 1 when the command failed, 2 for a command line it doesn't "
        "understand.\n");
}

// Gives the time, then its distance from now, rounded down to the largest whole unit: 7199 seconds
// are 119 minutes, which 7199 / 3600 turns into "1 hour ago". Both arguments must be in the same
// time zone for the date comparison to hold.
QString cliTimeAgo(const QDateTime& when, const QDateTime& now) {
    // A time slightly ahead of the clock, as after a clock correction, would give a negative
    // distance; it is raised to 0 and reads "just now".
    const qint64 seconds = std::max<qint64>(0, when.secsTo(now));
    QString ago;
    const auto count = [](qint64 n, const char* unit) {
        return QStringLiteral("%1 %2%3 ago").arg(n).arg(QLatin1String(unit)).arg(n == 1 ? "" : "s");
    };
    if (seconds < 60) {
        ago = QStringLiteral("just now");
    } else if (seconds < 3600) {
        ago = count(seconds / 60, "minute");
    } else if (seconds < 86400) {
        ago = count(seconds / 3600, "hour");
    } else {
        ago = count(seconds / 86400, "day");
    }
    // The date is left out only on the same calendar day, not within 24 hours: at 00:30, a time of
    // 23:00 is 90 minutes back but still gets its date.
    const QString time = when.date() == now.date() ? when.toString(QStringLiteral("HH:mm:ss"))
                                                   : when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return time + QStringLiteral(" (") + ago + QLatin1Char(')');
}

QString cliVersion() {
    return QStringLiteral("quillbox_cli ") + agentVersion() + QLatin1Char('\n');
}

std::optional<QDateTime> cliSince(const QString& text, const QDateTime& now) {
    // At most nine digits are accepted, which keeps the arithmetic in range: 999999999 days times
    // 86400 is about 8.6e13 seconds, far below the 64-bit limit, even once turned into
    // milliseconds.
    static const QRegularExpression relative(QStringLiteral("^(\\d{1,9})([smhd])$"));
    if (const auto match = relative.match(text.trimmed()); match.hasMatch()) {
        const qint64 amount = match.captured(1).toLongLong();
        const QChar unit = match.captured(2).front();
        const qint64 seconds = unit == QLatin1Char('s')   ? amount
                               : unit == QLatin1Char('m') ? amount * 60
                               : unit == QLatin1Char('h') ? amount * 3600
                                                          : amount * 86400;
        // The current time is passed in, so the result depends on the arguments alone: "2h" gives
        // 2 * 3600 = 7200 seconds before it.
        return now.addSecs(-seconds);
    }
    QString iso = text.trimmed();
    if (const QDate date = QDate::fromString(iso, Qt::ISODate); date.isValid()) {
        return date.startOfDay();
    }
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (at.isValid()) {
        return at;
    }
    return std::nullopt;
}

std::variant<CliCommand, CliUsageError> parseCliArguments(const QStringList& arguments) {
    if (arguments.isEmpty()) {
        return usage(QStringLiteral("No command given."));
    }
    if (arguments.first() == QStringLiteral("help")) {
        return CliCommand{Kind::help, arguments.value(1)};
    }
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        // "<command> --help": that command's help.
        const QString first = arguments.first();
        return CliCommand{Kind::help, first.startsWith(QLatin1Char('-')) ? QString() : first};
    }
    if (arguments == QStringList{QStringLiteral("--version")}) {
        return CliCommand{Kind::version};
    }
    const QString verb = arguments.first();
    QStringList rest = arguments.mid(1);
    if (auto network = parseNetworkArguments(verb, rest)) {
        return *std::move(network);
    }
    CliCommand command;

    if (verb == QStringLiteral("pair")) {
        command.kind = Kind::pair;
        const qsizetype nameAt = rest.indexOf(QStringLiteral("--name"));
        if (nameAt >= 0) {
            if (nameAt + 1 >= rest.size()) {
                return usage(QStringLiteral("--name needs a device name."), verb);
            }
            command.name = rest[nameAt + 1];
            rest.remove(nameAt, 2);
        }
        if (rest.size() != 1 || rest.first().trimmed().isEmpty()) {
            return usage(QStringLiteral("pair needs the pairing code."), verb);
        }
        command.argument = rest.first();
        return command;
    }
    if (verb == QStringLiteral("share")) {
        for (const QString& flag : {QStringLiteral("--read-only"), QStringLiteral("--read-only=true"),
                                    QStringLiteral("--read-only=false")}) {
            if (rest.removeAll(flag) > 0) {
                command.readOnly = flag != QStringLiteral("--read-only=false");
            }
        }
        if (std::any_of(rest.cbegin(), rest.cend(),
                        [](const QString& word) { return word.startsWith(QStringLiteral("--read-only")); })) {
            return usage(QStringLiteral("--read-only takes =true or =false, or nothing."), verb);
        }
    }
    if (verb == QStringLiteral("exclude")) {
        command.kind = Kind::exclude;
        if (rest.size() >= 2) {
            command.argument = rest[0];
            command.action = rest[1];
        }
        const bool list = command.action == QStringLiteral("list") && rest.size() == 2;
        const bool change =
            (command.action == QStringLiteral("add") || command.action == QStringLiteral("remove")) &&
            rest.size() == 3;
        if (!list && !change) {
            return usage(QStringLiteral("Use \"exclude <folder> add <pattern>\", \"exclude <folder> remove "
                                        "<pattern>\" or \"exclude <folder> list\"."),
                         verb);
        }
        if (change) {
            command.pattern = rest[2];
        }
        return command;
    }
    if (verb == QStringLiteral("share") || verb == QStringLiteral("unshare")) {
        command.kind = verb == QStringLiteral("share") ? Kind::share : Kind::unshare;
        if (command.kind == Kind::share) {
            command.yes = rest.removeAll(QStringLiteral("--yes")) > 0;
        }
        if (rest.size() != 1) {
            return usage(verb + QStringLiteral(" needs one folder."), verb);
        }
        command.argument = rest.first();
        return command;
    }
    if (verb == QStringLiteral("status")) {
        command.kind = Kind::status;
        command.json = rest.removeAll(QStringLiteral("--json")) > 0;
        command.skipped = rest.removeAll(QStringLiteral("--skipped")) > 0;
        if (!rest.isEmpty()) {
            return usage(QStringLiteral("status takes only --json and --skipped."), verb);
        }
        return command;
    }
    if (verb == QStringLiteral("log")) {
        command.kind = Kind::log;
        command.json = rest.removeAll(QStringLiteral("--json")) > 0;
        const bool follow = rest.removeAll(QStringLiteral("--follow")) > 0;
        command.follow = rest.removeAll(QStringLiteral("-f")) > 0 || follow;
        while (!rest.isEmpty()) {
            const QString option = rest.takeFirst();
            if (rest.isEmpty() || (option != QStringLiteral("-n") && option != QStringLiteral("--since"))) {
                return usage(QStringLiteral("log takes -n <count>, --since <time>, --json and --follow."),
                             verb);
            }
            const QString value = rest.takeFirst();
            if (option == QStringLiteral("-n")) {
                bool number = false;
                const qsizetype count = value.toLongLong(&number);
                if (!number || count < 0) {
                    return usage(QStringLiteral("-n needs a count of records, such as 50."), verb);
                }
                command.count = count;
            } else {
                command.since = cliSince(value, QDateTime::currentDateTime());
                if (!command.since) {
                    return usage(QStringLiteral("--since needs a time, such as 2h or 2024-05-01T14:00."),
                                 verb);
                }
            }
        }
        return command;
    }
    if (verb == QStringLiteral("restore")) {
        command.kind = Kind::restore;
        if (rest.size() != 1 || rest.first().isEmpty()) {
            return usage(QStringLiteral("restore needs the id of a deletion from \"quillbox_cli log\"."),
                         verb);
        }
        command.argument = rest.first();
        return command;
    }
    if (verb == QStringLiteral("drives")) {
        if (rest.isEmpty()) {
            command.kind = Kind::drives;
            return command;
        }
        if (rest.size() == 2 &&
            (rest[0] == QStringLiteral("share") || rest[0] == QStringLiteral("decline"))) {
            command.kind = rest[0] == QStringLiteral("share") ? Kind::shareDrive : Kind::declineDrive;
            command.argument = rest[1];
            return command;
        }
        return usage(
            QStringLiteral("Use \"drives\", \"drives share <serial>\" or \"drives decline <serial>\"."),
            verb);
    }
    if (verb == QStringLiteral("pause") && !rest.isEmpty()) {
        // pause --for 1h|30m, pause --until 08:00; checked here, reckoned from the clock when run.
        command.kind = Kind::pause;
        const bool forDuration = rest.first() == QStringLiteral("--for");
        if (rest.size() != 2 || (!forDuration && rest.first() != QStringLiteral("--until"))) {
            return usage(QStringLiteral("Use \"pause\", \"pause --for 1h\" or \"pause --until 08:00\"."),
                         verb);
        }
        const QDateTime reference = QDateTime::currentDateTimeUtc();
        if (forDuration && !pauseEndAfter(rest[1], reference)) {
            return usage(QStringLiteral("Not a duration of up to a day: ") + rest[1] +
                             QStringLiteral(" (write it as 1h, 30m or 1h30m)."),
                         verb);
        }
        if (!forDuration && !pauseEndAt(rest[1], reference)) {
            return usage(QStringLiteral("Not a time of day: ") + rest[1] +
                             QStringLiteral(" (write it as 08:00)."),
                         verb);
        }
        command.action = forDuration ? QStringLiteral("for") : QStringLiteral("until");
        command.argument = rest[1];
        return command;
    }
    const std::pair<const char*, Kind> plain[] = {
        {"pause", Kind::pause}, {"resume", Kind::resume}, {"unpair", Kind::unpair}};
    for (const auto& [name, kind] : plain) {
        if (verb == QLatin1String(name)) {
            if (!rest.isEmpty()) {
                return usage(verb + QStringLiteral(" takes no arguments."), verb);
            }
            command.kind = kind;
            return command;
        }
    }
    return usage(QStringLiteral("Unknown command: ") + verb);
}

std::variant<QString, CliUsageError> cliFolder(const QString& typed, const QString& workingFolder) {
    if (typed.isEmpty()) {
        return CliUsageError{QStringLiteral("No folder given.")};
    }
    // Kept and shown in the system's own form (C:\Users\… on Windows).
    const QString path =
        QDir::toNativeSeparators(QDir::cleanPath(QDir(workingFolder).absoluteFilePath(typed)));
    const QFileInfo info(path);
    if (!info.exists()) {
        return CliUsageError{QStringLiteral("No such folder: ") + path};
    }
    if (!info.isDir()) {
        return CliUsageError{QStringLiteral("Not a folder: ") + path};
    }
    return path;
}

QCoro::Task<int> runCliCommand(AgentController& controller, CliCommand command, QTextStream& out,
                               QTextStream& err, CliAsk ask) {
    if (command.kind == Kind::help) {
        out << cliHelp(command.argument);
        co_return cli_exit::ok;
    }
    if (command.kind == Kind::version) {
        out << cliVersion();
        co_return cli_exit::ok;
    }
    if (command.kind == Kind::log) {
        // Reads the log alone: it needs no pairing and starts nothing.
        auto showing = showLog(command, out);
        co_return co_await std::move(showing);
    }
    if (isNetworkCommand(command)) {
        // Needs no pairing: a computer behind a proxy needs one to pair.
        auto changing = runNetworkCommand(controller, command, out, err);
        co_return co_await std::move(changing);
    }
    if (command.kind == Kind::share) {
        // Only a folder that exists can be shared; a folder that went away can still be unshared.
        auto folder = cliFolder(command.argument, QDir::currentPath());
        if (const auto* refused = std::get_if<CliUsageError>(&folder)) {
            err << refused->message << '\n';
            co_return cli_exit::failed;
        }
        command.argument = std::get<QString>(folder);
    } else if (command.kind == Kind::unshare || command.kind == Kind::exclude) {
        command.argument =
            QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(command.argument)));
    }

    std::exception_ptr failure;
    int code = cli_exit::failed;
    try {
        co_await controller.init();
        if (!controller.runsInBackground()) {
            err << "quillbox_service was not found next to quillbox_cli; it is needed to run Pellomar in the "
                   "background.\n";
            co_return cli_exit::failed;
        }
        if (command.kind == Kind::pair) {
            if (controller.config()) {
                err << "This device is already paired with " << controller.config()->workspaceName
                    << ". Unpair it first: quillbox_cli unpair\n";
                co_return cli_exit::failed;
            }
            QString name;
            if (command.name) {
                name = *command.name;
            } else {
                name = co_await defaultDeviceName();
            }
            auto pairing = controller.pair(command.argument, name, defaultServerUrl());
            co_await std::move(pairing);
            out << "Paired as " << controller.config()->deviceName << " in "
                << controller.config()->workspaceName << ".\n";
            if (const QStringList& previous = controller.previousRoots(); !previous.isEmpty()) {
                out << "Shared before the last pairing ended:\n";
                for (const QString& root : previous) {
                    out << "  " << root << '\n';
                }
                out << "Share them again with: quillbox_cli share <folder>\n";
            } else {
                out << "Share a folder with: quillbox_cli share <folder>\n";
            }
            co_return cli_exit::ok;
        }
        if (command.kind == Kind::status) {
            co_await settle(controller);
            if (command.skipped) {
                printSkipped(controller.status(), command.json, out);
            } else if (command.json) {
                out << QString::fromStdString(statusJson(controller).dump(2)) << '\n';
            } else {
                printStatus(controller, out);
            }
            co_return cli_exit::ok;
        }
        if (!controller.config()) {
            err << notPaired() << '\n';
            co_return cli_exit::failed;
        }
        auto running = runPaired(controller, command, out, err, ask);
        code = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            err << proxyFailureLine(error).value_or(QString::fromUtf8(error.what()).simplified()) << '\n';
        }
        co_return cli_exit::failed;
    }
    co_return code;
}

} // namespace quillbox
