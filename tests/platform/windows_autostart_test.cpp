#include "platform/windows_autostart.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// The task definition as Task Scheduler is given it, with "%1" standing for the escaped path.
const char* const expectedTaskXml = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Keeps Quillbox connected in the background. Starts it if it isn't running; otherwise does nothing.</Description>
  </RegistrationInfo>
  <Triggers>
    <TimeTrigger>
      <Repetition>
        <Interval>PT1M</Interval>
        <StopAtDurationEnd>false</StopAtDurationEnd>
      </Repetition>
      <StartBoundary>2020-01-01T00:00:00</StartBoundary>
      <Enabled>true</Enabled>
    </TimeTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>LeastPrivilege</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <AllowHardTerminate>true</AllowHardTerminate>
    <StartWhenAvailable>true</StartWhenAvailable>
    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>
    <IdleSettings>
      <StopOnIdleEnd>false</StopOnIdleEnd>
      <RestartOnIdle>false</RestartOnIdle>
    </IdleSettings>
    <AllowStartOnDemand>true</AllowStartOnDemand>
    <Enabled>true</Enabled>
    <Hidden>false</Hidden>
    <RunOnlyIfIdle>false</RunOnlyIfIdle>
    <WakeToRun>false</WakeToRun>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
    <Priority>7</Priority>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>%1</Command>
    </Exec>
  </Actions>
</Task>
)";

QByteArray bytes(std::initializer_list<unsigned char> values) {
    QByteArray out;
    for (const unsigned char value : values) {
        out.append(static_cast<char>(value));
    }
    return out;
}

} // namespace

TEST(WindowsAutostartTest, TaskXmlIsTheTaskDefinitionLineByLineWithTheEscapedPath) {
    const QString plain = QStringLiteral("C:\\Programs\\Quillbox\\quillbox_service.exe");
    EXPECT_EQ(WindowsAutostart::taskXml(plain).toStdString(),
              QString::fromUtf8(expectedTaskXml).arg(plain).toStdString());

    const QString odd = QStringLiteral("C:\\R&D <new> \"x\" it's\\quillbox_service.exe");
    EXPECT_EQ(WindowsAutostart::taskXml(odd).toStdString(),
              QString::fromUtf8(expectedTaskXml)
                  .arg(QStringLiteral("C:\\R&amp;D &lt;new&gt; &quot;x&quot; it's\\quillbox_service.exe"))
                  .toStdString());
}

TEST(WindowsAutostartTest, XmlEscapeReplacesAmpersandFirstAndKeepsApostrophes) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"&", "&amp;"},
        {"&lt;", "&amp;lt;"}, // an entity in the input is text, escaped once
        {"<a href=\"x\">", "&lt;a href=&quot;x&quot;&gt;"},
        {"it's", "it's"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(WindowsAutostart::xmlEscape(QString::fromUtf8(input)), QString::fromUtf8(expected))
            << input;
    }
}

TEST(WindowsAutostartTest, Utf16WithBomIsLittleEndianCodeUnitsAfterTheMark) {
    EXPECT_EQ(WindowsAutostart::utf16WithBom(QString()), bytes({0xFF, 0xFE}));
    EXPECT_EQ(WindowsAutostart::utf16WithBom(QStringLiteral("A")), bytes({0xFF, 0xFE, 0x41, 0x00}));
    EXPECT_EQ(WindowsAutostart::utf16WithBom(QString::fromUtf8("é€")),
              bytes({0xFF, 0xFE, 0xE9, 0x00, 0xAC, 0x20}));
    // U+1F600 passes as its surrogate pair D83D DE00.
    EXPECT_EQ(WindowsAutostart::utf16WithBom(QString::fromUtf8("\xF0\x9F\x98\x80")),
              bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(WindowsAutostartTest, ProgramArgumentsNameTheRunEntryAndTheTask) {
    const QString path = QStringLiteral("C:\\R&D Tools\\quillbox_service.exe");
    EXPECT_EQ(WindowsAutostart::regAddArguments(path),
              QStringList({"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Quillbox",
                           "/t", "REG_SZ", "/d", "\"C:\\R&D Tools\\quillbox_service.exe\"", "/f"}));
    EXPECT_EQ(WindowsAutostart::regDeleteArguments(),
              QStringList({"delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                           "Quillbox", "/f"}));
    EXPECT_EQ(WindowsAutostart::schtasksCreateArguments(QStringLiteral("C:\\Temp\\quillbox-task-42.xml")),
              QStringList(
                  {"/create", "/tn", "Quillbox Background", "/xml", "C:\\Temp\\quillbox-task-42.xml", "/f"}));
    EXPECT_EQ(WindowsAutostart::schtasksDeleteArguments(),
              QStringList({"/delete", "/tn", "Quillbox Background", "/f"}));
    EXPECT_TRUE(WindowsAutostart::taskFilePath(QStringLiteral("/tmp"), 4242)
                    .endsWith(QStringLiteral("quillbox-task-4242.xml")));
}
