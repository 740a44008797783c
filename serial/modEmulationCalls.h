#pragma once

#include "serial/AnswerRules.h"
#include "serial/SendJobs.h"

#include <QString>

#include <memory>
#include <vector>

// The device emulation's procedures: the answer rules both ports watch, the send list and its
// repeats, and the file send, all out of the main port but for the rules' answers. Everything
// here runs in the user-interface thread and never waits for a port.
namespace modEmulationCalls {

[[nodiscard]] const std::shared_ptr<AnswerRules>& Rules();

// The send list and each entry's running repeat (or none).
[[nodiscard]] std::vector<SendEntry>& SendList();
[[nodiscard]] std::shared_ptr<SendJob> RepeatOf(int index);
// The file send under way or last run, or none.
[[nodiscard]] std::shared_ptr<SendJob> FileSend();

// Gives both ports the rules, as the main and the pass-through side, before they open.
void AttachPorts();
// Starts the repeats that start when the ports open.
void PortsOpened();

// The composer's current string as a new entry; says why not when it is empty.
void AddComposerString(const QString& name);
// Stops the entry's repeat and takes it off the list.
void RemoveEntry(int index);
void SendEntryNow(int index);
void StartRepeat(int index);
void StopRepeat(int index);

// Reads the file and sends its bytes; says in a box why it could not.
void StartFileSend(const QString& path, int byteDelayMs, int lineDelayMs);
void StopFileSend();

// Each says in a box what went wrong and returns false; nothing changes then.
bool SaveRules(const QString& path);
bool LoadRules(const QString& path);
bool SaveSendList(const QString& path);
bool LoadSendList(const QString& path);
// The same loads without a box, as the command line asks for them: why the file was refused,
// empty when it was loaded.
[[nodiscard]] QString ReadRulesFile(const QString& path);
[[nodiscard]] QString ReadSendListFile(const QString& path);

// No rules, no entries, nothing running: a fresh start, for tests.
void Reset();

} // namespace modEmulationCalls
