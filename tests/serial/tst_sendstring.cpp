/*
 * Builds up the bytes of the "Send String" buffer through the modCommPortCalls functions and
 * checks three things after each step: the StringToSend global, what the fixture's front end was
 * told to show, and what arrives at the device. Entries are placed in the front end's fields
 * before an add function is called, and complaints are read back from its message list. The tests
 * that send map port 1 to a pseudo-terminal, open MSComm1 and read the other end.
 */
#include "support/CoreFixture.h"
#include "support/PtyPair.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"

#include <QTest>

#include <memory>

using namespace modGlobalVars;

class tst_SendString : public QObject {
    Q_OBJECT

private slots:
    // QTest runs init and cleanup around every data row, so each row starts with an empty buffer,
    // no messages and blank captions. The counts in the tests rely on that.
    void init() {
        m_core = std::make_unique<CoreFixture>();
        modCommPortCalls::SetDefaultPortConfiguration();
    }
    void cleanup() { m_core.reset(); }

    void charCodeEntry_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("added");
        QTest::addColumn<QString>("complaint");

        // The count-and-character constructor is needed because a zero byte in a plain literal
        // would end the string.
        QTest::newRow("zero") << "0" << QByteArray(1, '\0') << QString();
        QTest::newRow("255") << "255" << QByteArray(1, '\xFF') << QString();
        QTest::newRow("65") << "65" << QByteArray("A") << QString();
        QTest::newRow("blanks around") << "  13 " << QByteArray("\r") << QString();
        QTest::newRow("letters") << "abc" << QByteArray() << "not a whole number";
        QTest::newRow("fraction") << "65.5" << QByteArray() << "not a whole number";
        QTest::newRow("hex notation") << "0x41" << QByteArray() << "not a whole number";
        // Blanks alone draw a complaint, unlike a fully empty entry, which is passed over in
        // silence (see emptyEntriesChangeNothing).
        QTest::newRow("blanks only") << "   " << QByteArray() << "not a whole number";
        QTest::newRow("negative") << "-1" << QByteArray() << "outside 0 to 255";
        QTest::newRow("256") << "256" << QByteArray() << "outside 0 to 255";
        // Too many digits for a 64-bit integer, yet the complaint is about the range. A failed
        // conversion alone therefore does not mean "not a whole number".
        QTest::newRow("too long for any integer")
            << "99999999999999999999999" << QByteArray() << "outside 0 to 255";
    }
    void charCodeEntry() {
        QFETCH(QString, entry);
        QFETCH(QByteArray, added);
        QFETCH(QString, complaint);

        m_core->ui.charCodeEntry = entry;
        modCommPortCalls::AddCharCode();

        QCOMPARE(StringToSend, added);
        QCOMPARE(m_core->ui.messages.size(), complaint.isEmpty() ? 0u : 1u);
        if (!complaint.isEmpty()) {
            QCOMPARE(m_core->ui.messages.front().title, QString());
            QVERIFY2(m_core->ui.messages.front().text.contains(complaint),
                     qPrintable(m_core->ui.messages.front().text));
            // A refused code does not even refresh the byte count, so the caption is still blank
            // rather than showing zero bytes.
            QCOMPARE(m_core->ui.byteCountCaption, QString());
        }
    }

    // However much was typed, the box quotes its first 40 characters only.
    void charCodeComplaintQuotesTheStart_data() {
        QTest::addColumn<QString>("entry");
        // Letters and digits fail for different reasons, not a number and out of range, so the two
        // rows check the shortening in both complaints.
        QTest::newRow("a megabyte of letters") << QString(1 << 20, u'x');
        QTest::newRow("a megabyte of digits") << QString(1 << 20, u'9');
    }
    void charCodeComplaintQuotesTheStart() {
        QFETCH(QString, entry);
        m_core->ui.charCodeEntry = entry;
        modCommPortCalls::AddCharCode();
        QCOMPARE(m_core->ui.messages.size(), 1u);
        const QString& text = m_core->ui.messages.front().text;
        QVERIFY2(text.contains(entry.left(40) + QStringLiteral("...")), qPrintable(text));
        // The first 41 characters must not appear in a row, which proves the cut falls right after
        // 40. The failure output is shortened as well, or it would print up to a megabyte.
        QVERIFY2(!text.contains(entry.left(41)), qPrintable(text.left(200)));
        QVERIFY(StringToSend.isEmpty());
    }

    void emptyEntriesChangeNothing() {
        modCommPortCalls::AddAsciiBytes();
        modCommPortCalls::AddCharCode();
        QCOMPARE(m_core->ui.byteCountCaption, QString());
        // Not one call to the front end is recorded, so an empty entry causes no redraw either.
        QVERIFY(m_core->ui.calls.isEmpty());
    }

    void displayRendering_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("zero byte") << QByteArray(1, '\0') << QByteArray("\\x00");
        QTest::newRow("FF byte") << QByteArray(1, '\xFF') << QByteArray("\\xFF");
        // Only the bytes 00 and FF are written out as an escape. Four typed characters can
        // therefore look the same as a single zero byte; the byte count tells them apart, 4
        // against 1.
        QTest::newRow("typed backslash x 0 0") << QByteArray("\\x00") << QByteArray("\\x00");
        QTest::newRow("control codes stay")
            << QByteArray("\x01\r\n\x1B\xFE", 5) << QByteArray("\x01\r\n\x1B\xFE", 5);
        // The explicit length keeps the bytes after the embedded zero.
        QTest::newRow("mixed") << QByteArray("A\0B\xFF", 4) << QByteArray("A\\x00B\\xFF");
    }
    void displayRendering() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, shown);
        modCommPortCalls::AddToStringToSend(bytes);
        QCOMPARE(m_core->ui.stringToSendText, shown);
        // The caption counts the bytes in the buffer, not the characters shown: "mixed" is 4 bytes
        // but 10 characters on display.
        QCOMPARE(m_core->ui.byteCountCaption,
                 QStringLiteral("Bytes:  ") + QString::number(bytes.size()));
    }

    void asciiEntryIsTakenLiterallyAsLatin1() {
        // The backslash and the r stay two characters and do not become a carriage return, while
        // U+00E9 becomes the single byte E9.
        m_core->ui.asciiEntry = QStringLiteral("AT\\r\u00E9\u00FF");
        modCommPortCalls::AddAsciiBytes();
        QCOMPARE(StringToSend, QByteArray("AT\\r\xE9\xFF"));
        // Adding leaves the entry field as it was.
        QCOMPARE(m_core->ui.asciiEntry, QStringLiteral("AT\\r\u00E9\u00FF"));
    }

    void asciiBeyondLatin1RefusesTheWholeAdd_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("named");
        // A and B would fit Latin-1, but one character that does not fit keeps them out as well,
        // so a partial string is never added.
        QTest::newRow("euro sign") << QStringLiteral("AB\u20AC") << "U+20AC";
        // QString holds this character as two surrogates; the message has to name the whole code
        // point, not one half.
        QTest::newRow("outside the basic plane") << QStringLiteral("x\U0001F600y") << "U+1F600";
    }
    void asciiBeyondLatin1RefusesTheWholeAdd() {
        QFETCH(QString, entry);
        QFETCH(QString, named);
        m_core->ui.asciiEntry = entry;
        modCommPortCalls::AddAsciiBytes();
        QCOMPARE(StringToSend, QByteArray());
        QCOMPARE(m_core->ui.messages.size(), 1u);
        QVERIFY2(m_core->ui.messages.front().text.contains(named),
                 qPrintable(m_core->ui.messages.front().text));
    }

    void controlKeysAndClear() {
        for (const char code : {13, 10, 2, 3, 6, 21, 27})
            modCommPortCalls::AddControlCode(code);
        QCOMPARE(StringToSend, QByteArray("\r\n\x02\x03\x06\x15\x1B"));
        QCOMPARE(m_core->ui.byteCountCaption, QStringLiteral("Bytes:  7"));
        modCommPortCalls::ClearStringToSend();
        QCOMPARE(StringToSend, QByteArray());
        QCOMPARE(m_core->ui.stringToSendText, QByteArray());
        // Clearing writes a count of zero, which differs from the blank caption of a buffer never
        // touched.
        QCOMPARE(m_core->ui.byteCountCaption, QStringLiteral("Bytes:  0"));
    }

    void displayLimit_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("shown");
        // The display takes up to 32767 bytes. One more empties the text and brings one message,
        // but the limit is on the display alone: the caption, the buffer and the send below still
        // cover all 32768.
        QTest::newRow("32767 shown") << 32767 << true;
        QTest::newRow("32768 not shown") << 32768 << false;
    }
    void displayLimit() {
        QFETCH(int, size);
        QFETCH(bool, shown);
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm1->setPortOpen(true);

        modCommPortCalls::AddToStringToSend(QByteArray(size, 'z'));
        QCOMPARE(m_core->ui.byteCountCaption, QStringLiteral("Bytes:  ") + QString::number(size));
        QCOMPARE(m_core->ui.stringToSendText.size(), shown ? size : 0);
        QCOMPARE(m_core->ui.messages.size(), shown ? 0u : 1u);
        if (!shown) {
            QCOMPARE(m_core->ui.messages.front().text,
                     QStringLiteral("Error encountered while parsing \"Send String\" buffer"));
            QCOMPARE(m_core->ui.messages.front().title, QStringLiteral("Parsing Error"));
        }
        QCOMPARE(StringToSend.size(), size);

        modCommPortCalls::SendString();
        QCOMPARE(device.readExactly(size, 5000), QByteArray(size, 'z'));
    }

    // With the port closed and the buffer empty both complaints would apply, and the one about the
    // port wins. Only after the open does the empty buffer get its own message.
    void sendChecksOpenBeforeEmpty() {
        modCommPortCalls::SendString();
        QCOMPARE(m_core->ui.messages.size(), 1u);
        QCOMPARE(m_core->ui.messages.front().text,
                 QStringLiteral("The com port is not open...you must open the port first!"));

        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm1->setPortOpen(true);
        modCommPortCalls::SendString();
        QCOMPARE(m_core->ui.messages.size(), 2u);
        QCOMPARE(m_core->ui.messages.back().text,
                 QStringLiteral("There are no bytes to send to the com port"));
        // Neither refused send touched an LED.
        QVERIFY(m_core->ui.ledRefreshes.empty());
    }

    void sendTwiceWritesTwiceAndKeepsTheBuffer() {
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm1->setPortOpen(true);
        m_core->ui.asciiEntry = QStringLiteral("AT");
        modCommPortCalls::AddAsciiBytes();
        modCommPortCalls::AddControlCode(13);
        // Taken before the sends, so that the comparison below shows that sending does not set the
        // caption again.
        const int captionSets =
            m_core->ui.calls.filter(QStringLiteral("setByteCountCaption")).size();

        modCommPortCalls::SendString();
        modCommPortCalls::SendString();

        QCOMPARE(device.readExactly(6, 2000), QByteArray("AT\rAT\r"));
        QCOMPARE(StringToSend, QByteArray("AT\r"));
        QCOMPARE(m_core->ui.calls.filter(QStringLiteral("setByteCountCaption")).size(),
                 captionSets);
        // Each send of the three bytes refreshes the LED 252 times, so the two sends add up to
        // 504.
        QCOMPARE(m_core->ui.led(Led::MainTx).refreshCount, 2 * 252);
        QCOMPARE(m_core->ui.led(Led::MainTx).shownColour, 0x00008000u);
        QVERIFY(m_core->ui.messages.empty());
    }

private:
    std::unique_ptr<CoreFixture> m_core;
};

QTEST_GUILESS_MAIN(tst_SendString)
#include "tst_sendstring.moc"
