#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

// The copies and moves under way, remembered in a file of the agent's own folder: a program that is
// killed in the middle of one leaves its entry behind, and the next engine over the same shared
// folders finds it, removes the half-made copy or the part file it left, and tells the user. Each
// change is one appended line (a JSON object), so a killed program leaves every line it wrote
// before; the file is emptied again when nothing is under way.
namespace quillbox {

class CopyJournal {
public:
    enum class Phase {
        copying, // the target is being made; the source is whole
        deleting // the target is complete; the source is being deleted (moves only)
    };
    struct Entry {
        QString id;
        bool move = false;
        QString from;
        QString to;
        bool folder = false; // the target is a folder the copy made (else a file)
        Phase phase = Phase::copying;
    };

    explicit CopyJournal(QString file);

    // Notes a copy (or a move) that starts: a folder target `to` that it has just made and fills, or
    // a file target that is written under the part name of `id` first.
    void begin(const QString& id, bool move, bool folder, const QString& from, const QString& to);
    // Notes that a move's target is complete and its source is being deleted.
    void deleting(const QString& id);
    // The copy or move ended, well or not, and left nothing to clean up.
    void end(const QString& id);

    // What earlier programs began and never ended (those of this program still under way are not
    // among them), oldest first.
    std::vector<Entry> unfinished() const;
    // Drops entries that unfinished() gave, once they are dealt with.
    void forget(const QString& id);

    const QString& file() const noexcept { return file_; }

    // A new id for a copy.
    static QString newId();
    // The part file of a copy in its target folder, until the file is complete.
    static QString partName(const QString& id);

private:
    void _append(const QByteArray& line);
    std::vector<Entry> _read() const;
    void _rewrite(const std::vector<Entry>& entries);

    QString file_;
    mutable QMutex mutex_;
    QSet<QString> active_;    // begun by this program and not ended
    QSet<QString> forgotten_; // dealt with, but maybe still in the file
};

// The journal copies and moves write to; none (the default) in tests and programs that keep none.
void setCopyJournal(std::shared_ptr<CopyJournal> journal);
std::shared_ptr<CopyJournal> copyJournal();

} // namespace quillbox
