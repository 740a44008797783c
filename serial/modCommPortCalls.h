#pragma once

#include "serial/MSComm.h"

#include <QByteArray>

// Settings, open and close, the send string and the LED flashes.
namespace modCommPortCalls {

void SetDefaultPortConfiguration();
void ApplyPortSettings();
void CopyPortSettingsToPassPort();

void OpenPorts();
void ClosePorts();
// After a fault on one port: takes what each port received into its log, relays what can
// still be relayed, closes both ports and says once what failed. notSent bytes bound for
// notSentTo were lost with the fault.
void CloseAfterFault(const MSComm* failed, const CommError& error,
                     const MSComm* notSentTo = nullptr, qint64 notSent = 0);

void AddToStringToSend(const QByteArray& bytes);
void RefreshStringToSend();
void ClearStringToSend();
void SendString();
void AddAsciiBytes();
void AddCharCode();
void AddControlCode(char code);

void FlashMainPortTxLed();
void FlashMainPortRxLed();
void FlashPassPortTxLed();
void FlashPassPortRxLed();

void ClearReceiveBuffer();

} // namespace modCommPortCalls
