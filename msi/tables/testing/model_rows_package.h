// A package that holds rows of every table the dialog, execute-sequence,
// ODBC, environment, duplicate-file, service, COM class, type-library,
// ini-file, move-file and created-folder row classes read, as .idt texts for
// MsiTest::ImportTables (tab-separated: names, types, table and keys, rows).
// Written here from the installer's table layouts; one component, Core,
// owns the component-level rows.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "msi/tables/msi_package.h"
#include "platform/msi/testing/msi_fixture.h"

namespace Msi::testing {

// An .idt text from lines whose fields are separated by "|".
inline std::string Idt(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    for (char c : line) text += c == '|' ? '\t' : c;
    text += '\n';
  }
  return text;
}

// The icon stream's file, imported from the Icon folder beside the texts.
inline const char kIconFile[] = "widget.ico";
inline const char kIconBytes[] = "\x00\x00\x01\x00 icon bytes";

inline std::vector<std::string> ModelRowsPackage() {
  return {
      Idt({"Directory|Directory_Parent|DefaultDir", "s72|S72|l255", "Directory|Directory", "TARGETDIR||SourceDir",
           "INSTALLDIR|TARGETDIR|Widget", "DATADIR|INSTALLDIR|Data"}),
      Idt({"Feature|Feature_Parent|Title|Description|Display|Level|Directory_|Attributes",
           "s38|S38|L64|L255|I2|i2|S72|i2", "Feature|Feature", "Main||Main feature||1|1|INSTALLDIR|0",
           "Extras|Main|Extras||2|3|INSTALLDIR|0"}),
      Idt({"Component|ComponentId|Directory_|Attributes|Condition|KeyPath", "s72|S38|s72|i2|S255|S72",
           "Component|Component", "Core|{8B5C3E10-6A1B-4C2D-9E3F-102030405060}|INSTALLDIR|0||core.dll"}),
      Idt({"Feature_|Component_", "s38|s72", "FeatureComponents|Feature_|Component_", "Main|Core"}),
      Idt({"File|Component_|FileName|FileSize|Version|Language|Attributes|Sequence", "s72|s72|l255|i4|S72|S20|I2|i2",
           "File|File", "core.dll|Core|core.dll|10||||1", "setup.dll|Core|setup.dll|20||||2"}),
      Idt({"Property|Value", "s72|l0", "Property|Property", "ProductName|Widget", "MODE|Typical", "DRIVE|C",
           "DESKTOP|C:\\Users\\Public\\Desktop\\", "SERVER|db.[ProductName].example.com"}),
      Idt({"Action|Condition|Sequence", "s72|S255|I2", "InstallExecuteSequence|Action", "CostInitialize||800",
           "InstallFiles|NOT Installed|4000", "Early||-1"}),
      Idt({"Dialog|HCentering|VCentering|Width|Height|Attributes|Title|Control_First|Control_Default|Control_Cancel",
           "s72|i2|i2|i2|i2|I4|L128|s50|S50|S50", "Dialog|Dialog",
           "Setup|50|50|370|270|3|[ProductName] Setup|Back|Next|Cancel", "Plain|40|60|100|80||Plain|Only||"}),
      Idt({"Dialog_|Control|Type|X|Y|Width|Height|Attributes|Property|Text|Control_Next|Help",
           "s72|s50|s20|i2|i2|i2|i2|I4|S50|L0|S50|L50", "Control|Dialog_|Control",
           "Setup|Back|PushButton|180|243|56|17|3||< Back|Title|",
           "Setup|Title|Text|15|6|200|15|65539||Welcome|Mode|",
           "Setup|Mode|RadioButtonGroup|20|60|300|50|3|MODE||Drive|",
           "Setup|Drive|ComboBox|20|120|100|16|3|DRIVE||Next|",
           "Setup|Next|PushButton|236|243|56|17|3||Next >|Cancel|Go on",
           "Setup|Cancel|PushButton|304|243|56|17|3||Cancel|Back|",
           "Setup|Banner|Bitmap|0|0|370|44|1||Banner||",
           "Plain|Only|Text|10|10|80|15|||||"}),
      Idt({"Property|Order|Value|X|Y|Width|Height|Text|Help", "s72|i2|s64|i2|i2|i2|i2|L64|L50",
           "RadioButton|Property|Order", "MODE|1|Typical|0|0|290|15|&Typical|", "MODE|2|Custom|0|15|290|15|&Custom|",
           "MODE|3|Complete|0|30|290|15|C&omplete|Everything", "OTHER|1|x|0|0|10|10|Other|"}),
      Idt({"Property|Order|Value|Text", "s72|i2|s64|L64", "ComboBox|Property|Order", "DRIVE|1|C|Drive C",
           "DRIVE|2|D|Drive D"}),
      Idt({"DataSource|Component_|Description|DriverDescription|Registration", "s72|s72|s255|s255|i2",
           "ODBCDataSource|DataSource", "Sales|Core|Sales figures|Widget SQL|0", "O'Neil|Core|Staff|Widget SQL|1"}),
      Idt({"DataSource_|Attribute|Value", "s72|s80|L255", "ODBCSourceAttribute|DataSource_|Attribute",
           "Sales|Server|[SERVER]", "Sales|Database|sales", "O'Neil|Server|staff.example.com"}),
      Idt({"Driver|Component_|Description|File_|File_Setup", "s72|s72|s255|s72|S72", "ODBCDriver|Driver",
           "WidgetSql|Core|Widget SQL|core.dll|setup.dll"}),
      Idt({"Driver_|Attribute|Value", "s72|s40|L255", "ODBCAttribute|Driver_|Attribute",
           "WidgetSql|APILevel|1", "WidgetSql|FileUsage|0"}),
      Idt({"Translator|Component_|Description|File_|File_Setup", "s72|s72|s255|s72|S72", "ODBCTranslator|Translator",
           "Latin1|Core|Latin-1 translator|core.dll|"}),
      Idt({"Environment|Name|Value|Component_", "s72|l255|L255|s72", "Environment|Environment",
           "WidgetPath|=-*PATH|[INSTALLDIR]bin|Core"}),
      Idt({"FileKey|Component_|File_|DestName|DestFolder", "s72|s72|s72|L255|S72", "DuplicateFile|FileKey",
           "CoreCopy|Core|core.dll|copy.dll|DATADIR", "CoreDesk|Core|core.dll||DESKTOP"}),
      Idt({"ServiceInstall|Name|DisplayName|ServiceType|StartType|ErrorControl|LoadOrderGroup|Dependencies|"
           "StartName|Password|Arguments|Component_|Description",
           "s72|s255|L255|i4|i4|i4|S255|S255|S255|S255|S255|s72|L255", "ServiceInstall|ServiceInstall",
           "WidgetSvc|Widget|[ProductName] Service|16|2|1|Base|Helper[~]+Net[~]Tcpip[~]HelperSvc[~][~]|"
           ".\\widget|secret|-run|Core|Runs [ProductName]",
           "Helper|WidgetHelper|Helper|16|3|0||||||Core|"}),
      Idt({"CLSID|Context|Component_|ProgId_Default|Description|AppId_|FileTypeMask|Icon_|IconIndex|"
           "DefInprocHandler|Argument|Feature_|Attributes",
           "s38|s32|s72|S255|L255|S38|S255|S72|I2|S32|S255|s38|I2", "Class|CLSID|Context|Component_",
           "{11111111-2222-3333-4444-555555555555}|InprocServer32|Core|Widget.Doc.1|Widget document|"
           "{AAAAAAAA-0000-0000-0000-000000000001}||WidgetIcon|2||/doc [ProductName]|Main|",
           "{11111111-2222-3333-4444-555555555555}|LocalServer32|Core||Widget server|"
           "{AAAAAAAA-0000-0000-0000-000000000001}||||||Main|1"}),
      Idt({"ProgId|ProgId_Parent|Class_|Description|Icon_|IconIndex", "s255|S255|S38|L255|S72|I2", "ProgId|ProgId",
           "Widget.Doc.1||{11111111-2222-3333-4444-555555555555}|Widget document|WidgetIcon|0",
           "Widget.Doc|Widget.Doc.1|{11111111-2222-3333-4444-555555555555}|Widget document (any version)||"}),
      Idt({"Extension|Component_|ProgId_|MIME_|Feature_", "s255|s72|S255|S64|s38", "Extension|Extension|Component_",
           "wdg|Core|Widget.Doc.1|application/x-widget|Main"}),
      Idt({"Extension_|Verb|Sequence|Command|Argument", "s255|s32|I2|L255|L255", "Verb|Extension_|Verb",
           "wdg|open|1|&Open|\"%1\" /from [ProductName]", "wdg|print|2|&Print|/p \"%1\""}),
      Idt({"ContentType|Extension_|CLSID", "s64|s255|S38", "MIME|ContentType",
           "application/x-widget|wdg|{11111111-2222-3333-4444-555555555555}"}),
      Idt({"Name|Data", "s72|v0", "Icon|Name", std::string("WidgetIcon|") + kIconFile}),
      Idt({"Shortcut|Directory_|Name|Component_|Target|Arguments|Description|Hotkey|Icon_|IconIndex|ShowCmd|WkDir",
           "s72|s72|l128|s72|s72|S255|L255|I2|S72|I2|I2|S72", "Shortcut|Shortcut",
           "DeskLink|INSTALLDIR|Widget|Core|[#core.dll]||||WidgetIcon|0||"}),
      Idt({"LibID|Language|Component_|Version|Description|Directory_|Feature_|Cost", "s38|i2|s72|I2|L128|S72|s38|I4",
           "TypeLib|LibID|Language|Component_",
           "{22222222-3333-4444-5555-666666666666}|1033|Core|258|Widget types|INSTALLDIR|Main|",
           "{22222222-3333-4444-5555-666666666666}|0|Core||Neutral types||Main|4096"}),
      Idt({"AppId|RemoteServerName|LocalService|ServiceParameters|DllSurrogate|ActivateAtStorage|RunAsInteractiveUser",
           "s38|S255|S255|S255|S255|I2|I2", "AppId|AppId",
           "{AAAAAAAA-0000-0000-0000-000000000001}|[SERVER]|WidgetSvc|-com||1|"}),
      Idt({"IniFile|FileName|DirProperty|Section|Key|Value|Action|Component_", "s72|l255|S72|l96|l128|l255|i2|s72",
           "IniFile|IniFile", "WidgetIni|widget.ini|INSTALLDIR|[ProductName]|Path|[INSTALLDIR]|0|Core",
           "BadIni|bad.ini||Main|Key|v|2|Core"}),
      Idt({"FileKey|Component_|SourceName|DestName|SourceFolder|DestFolder|Options", "s72|s72|L255|L255|S72|s72|i2",
           "MoveFile|FileKey", "OldLogs|Core|*.log|old.log|INSTALLDIR|DATADIR|1"}),
      Idt({"Component_|Directory_", "s72|s72", "CreateFolder|Component_|Directory_", "Core|DATADIR"}),
      Idt({"Component_|Name|Value", "s72|s255|s255", "MsiAssemblyName|Component_|Name", "Core|name|Widget.Core",
           "Core|version|1.0.0.0"}),
  };
}

// Builds the package as C:\pkg\rows.msi and opens it.
class ModelRowsTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    std::filesystem::create_directories(root() + "/Icon");
    std::ofstream(root() + "/Icon/" + kIconFile, std::ios::binary).write(kIconBytes, sizeof kIconBytes - 1);
    path_ = BuildPackage("rows");
    ImportTables("rows", ModelRowsPackage());
  }
  void Open(bool read_only) { package_ = MsiPackage::Create(path_, read_only); }

  std::u16string path_;
  std::unique_ptr<MsiPackage> package_;
};

}  // namespace Msi::testing
