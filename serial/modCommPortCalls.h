#pragma once

#include "serial/MSComm.h"

#include <QByteArray>

// Settings, open and close, the send string and the LED flashes.
namespace modCommPortCalls {

void SetDefaultPortConfiguration();
// While a port is open the configuration cannot change: says so, as the settings menu item
// does, and returns true; false while both ports are closed.
bool ConfigurationLocked();
// Takes the dialog's selection onto the controls and into the record; refused (with the
// message of ConfigurationLocked) while a port is open. True when it was applied.
bool ApplyPortSettings();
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
