#pragma once

#include <QByteArray>

// Settings, open and close, the send string and the LED flashes.
namespace modCommPortCalls {

void SetDefaultPortConfiguration();
void ApplyPortSettings();
void CopyPortSettingsToPassPort();

void OpenPorts();
void ClosePorts();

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
