/*
 * Keeps the answer rules, the send list with its repeats and the file send in one shared state,
 * and starts or stops the jobs on the main port. Sending needs that port open; a CommError while
 * sending or starting a job goes to CloseAfterFault, which closes both ports. Loads read and parse
 * a file completely before they replace anything. Entries and repeats are matched by index, so
 * whatever changes one list has to keep the other in step.
 */
#include "serial/modEmulationCalls.h"

#include "serial/ByteNotation.h"
#include "serial/EmulationFile.h"
#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"

#include <QDir>

using namespace modGlobalVars;

namespace modEmulationCalls {

namespace {

// repeats runs parallel to entries but may be shorter, since it grows only when a repeat starts; a
// null or absent slot means that the entry has no repeat.
struct State {
    std::shared_ptr<AnswerRules> rules = std::make_shared<AnswerRules>();
    std::vector<SendEntry> entries;
    std::vector<std::shared_ptr<SendJob>> repeats;
    std::shared_ptr<SendJob> file;
};

// Built on the first call, so it does not depend on the order in which static objects are
// initialised.
State& state() {
    static State s;
    return s;
}

const QString FileError = QStringLiteral("File Error");

// The same words as the send button's, so that the user meets one message for one fault.
bool mainPortReady() {
    if (!MSComm1->PortOpen()) {
        Ui->messageBox(QStringLiteral("The com port is not open...you must open the port first!"),
                       {});
        return false;
    }
    return true;
}

bool validIndex(int index) {
    return index >= 0 && std::size_t(index) < state().entries.size();
}

// The port failed: closes the ports and says so once, as the poll would.
void faulted(const CommError& error) {
    modCommPortCalls::CloseAfterFault(MSComm1, error);
}

} // namespace

const std::shared_ptr<AnswerRules>& Rules() {
    return state().rules;
}

std::vector<SendEntry>& SendList() {
    return state().entries;
}

std::shared_ptr<SendJob> RepeatOf(int index) {
    auto& repeats = state().repeats;
    // Checked against repeats rather than entries, because an entry added since the last
    // StartRepeat has no slot yet.
    if (index < 0 || std::size_t(index) >= repeats.size() || !repeats[std::size_t(index)])
        return nullptr;
    return repeats[std::size_t(index)];
}

std::shared_ptr<SendJob> FileSend() {
    return state().file;
}

// Both ports get the same rules object, and ReadRulesFile changes that object in place. Reset puts
// a new one in its place, so the ports must be attached again after it.
void AttachPorts() {
    MSComm1->setAnswerRules(state().rules, RuleSide::Main);
    MSComm2->setAnswerRules(state().rules, RuleSide::Pass);
}

void PortsOpened() {
    if (!MSComm1->PortOpen())
        return;
    // An entry marked onOpen with an interval of 0 is passed over here, although StartRepeat
    // itself would accept it.
    for (std::size_t i = 0; i < state().entries.size(); ++i)
        if (state().entries[i].onOpen && state().entries[i].repeatMs > 0)
            StartRepeat(int(i));
}

void AddComposerString(const QString& name) {
    if (StringToSend.isEmpty()) {
        Ui->messageBox(QStringLiteral("There are no bytes to add to the send list"), {});
        return;
    }
    SendEntry entry;
    // The default name counts the new entry too: with two entries in the list it becomes "Send 3".
    entry.name = name.isEmpty() ? QStringLiteral("Send %1").arg(state().entries.size() + 1) : name;
    // Stored as notation text and parsed again at each send or start of a repeat, so a change to
    // the entry's text counts from the next one.
    entry.bytes = ByteNotation::render(StringToSend);
    state().entries.push_back(entry);
}

void RemoveEntry(int index) {
    if (!validIndex(index))
        return;
    // Must come before the erasing, because afterwards this index belongs to the following entry.
    // Erasing the slot as well keeps the lists aligned: with entry 1 removed, entry 2 and its
    // repeat both move to index 1.
    StopRepeat(index);
    auto& repeats = state().repeats;
    if (std::size_t(index) < repeats.size())
        repeats.erase(repeats.begin() + index);
    state().entries.erase(state().entries.begin() + index);
}

void SendEntryNow(int index) {
    if (!validIndex(index) || !mainPortReady())
        return;
    const QByteArray bytes = ByteNotation::parse(state().entries[std::size_t(index)].bytes).bytes();
    try {
        // The monitor and the LED follow the output, so bytes the port refused with a CommError
        // are not shown as sent.
        MSComm1->setOutput(bytes);
        modMonitorCalls::Sent(*MSComm1, bytes);
        modCommPortCalls::FlashMainPortTxLed();
    } catch (const CommError& error) {
        faulted(error);
    }
}

void StartRepeat(int index) {
    if (!validIndex(index) || !mainPortReady())
        return;
    const SendEntry& entry = state().entries[std::size_t(index)];
    // The old job has to stop before its slot is overwritten, or StopRepeat could no longer reach
    // it. The entry reference stays valid meanwhile, as only repeats is altered.
    StopRepeat(index);
    auto& repeats = state().repeats;
    // Gives every entry a slot: with five entries and two slots, three null ones are added.
    repeats.resize(state().entries.size());
    try {
        // An interval of 0 or less is raised to 1, while times is handed on unchanged.
        repeats[std::size_t(index)] = MSComm1->startRepeat(
            ByteNotation::parse(entry.bytes).bytes(), std::max(1, entry.repeatMs), entry.times);
    } catch (const CommError& error) {
        faulted(error);
    }
}

void StopRepeat(int index) {
    // The local pointer keeps the job alive while its slot is emptied. Without a running repeat
    // this does nothing, so callers need not check first.
    if (const std::shared_ptr<SendJob> job = RepeatOf(index)) {
        MSComm1->stopSend(job);
        state().repeats[std::size_t(index)].reset();
    }
}

void StartFileSend(const QString& path, int byteDelayMs, int lineDelayMs) {
    if (!mainPortReady())
        return;
    QByteArray bytes;
    // The file is read before the current send is stopped, so an unreadable one leaves that send
    // running.
    if (const QString why = EmulationFile::readFile(path, &bytes); !why.isEmpty()) {
        Ui->messageBox(
            QStringLiteral("%1 could not be read: %2.").arg(QDir::toNativeSeparators(path), why),
            FileError);
        return;
    }
    StopFileSend();
    try {
        state().file = MSComm1->startFileSend(bytes, byteDelayMs, lineDelayMs);
    } catch (const CommError& error) {
        faulted(error);
    }
}

void StopFileSend() {
    // The pointer is kept, unlike that of a stopped repeat, so that FileSend can still hand out
    // the last run.
    if (state().file)
        MSComm1->stopSend(state().file);
}

bool SaveRules(const QString& path) {
    const QString why = EmulationFile::writeFile(
        path, EmulationFile::rulesText({state().rules->rules(), state().rules->rateLimit()}));
    if (!why.isEmpty())
        Ui->messageBox(QStringLiteral("The rules could not be saved to %1: %2.")
                           .arg(QDir::toNativeSeparators(path), why),
                       FileError);
    return why.isEmpty();
}

bool LoadRules(const QString& path) {
    const QString why = ReadRulesFile(path);
    if (!why.isEmpty())
        Ui->messageBox(QStringLiteral("The rules were not loaded from %1: %2")
                           .arg(QDir::toNativeSeparators(path), why),
                       FileError);
    return why.isEmpty();
}

QString ReadRulesFile(const QString& path) {
    QByteArray text;
    QString why = EmulationFile::readFile(path, &text);
    std::optional<EmulationFile::RuleSet> set;
    if (why.isEmpty())
        set = EmulationFile::readRules(text, &why);
    // setRules may also refuse the parsed rules; its reason then keeps the rate limit from
    // changing too.
    if (set)
        why = state().rules->setRules(set->rules);
    if (why.isEmpty())
        state().rules->setRateLimit(set->rateLimit);
    return why;
}

bool SaveSendList(const QString& path) {
    const QString why =
        EmulationFile::writeFile(path, EmulationFile::sendListText(state().entries));
    if (!why.isEmpty())
        Ui->messageBox(QStringLiteral("The send list could not be saved to %1: %2.")
                           .arg(QDir::toNativeSeparators(path), why),
                       FileError);
    return why.isEmpty();
}

bool LoadSendList(const QString& path) {
    const QString why = ReadSendListFile(path);
    if (!why.isEmpty())
        Ui->messageBox(QStringLiteral("The send list was not loaded from %1: %2")
                           .arg(QDir::toNativeSeparators(path), why),
                       FileError);
    return why.isEmpty();
}

QString ReadSendListFile(const QString& path) {
    QByteArray text;
    QString why = EmulationFile::readFile(path, &text);
    std::optional<std::vector<SendEntry>> entries;
    if (why.isEmpty())
        entries = EmulationFile::readSendList(text, &why);
    // Leaving here keeps the old list and its repeats untouched.
    if (!entries)
        return why;
    // Every repeat is stopped while its slot still exists, since clearing drops the pointers
    // needed for that. StopRepeat empties slots without removing them, so the loop bound holds.
    for (std::size_t i = 0; i < state().repeats.size(); ++i)
        StopRepeat(int(i));
    state().entries = *entries;
    // Old slots would otherwise pair up with new entries by index. Loading starts no repeats
    // itself; that is left to PortsOpened or StartRepeat.
    state().repeats.clear();
    return {};
}

void Reset() {
    state().rules = std::make_shared<AnswerRules>();
    state().entries.clear();
    state().repeats.clear();
    state().file.reset();
}

} // namespace modEmulationCalls
