#pragma once

class QWidget;

// The procedures of the answer rules, send list and send file windows.
namespace modEmulationWindowCalls {

void ShowAnswerRules();
void ShowSendList();
void ShowSendFile();

// Each asks for a file and then loads or saves, refreshing the window.
void LoadRules(QWidget& parent);
void SaveRules(QWidget& parent);
void LoadSendList(QWidget& parent);
void SaveSendList(QWidget& parent);
void ChooseFileToSend(QWidget& parent);

} // namespace modEmulationWindowCalls
