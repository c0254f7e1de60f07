#!/usr/bin/python3
"""Builds the product's sample installation package with msitools.

The package installs the product's two features, HarborlineClient (the main
program) and Vestrun (the boot-media tool), each with one file under
TARGETDIR, the product's common log folder (where the installer keeps its
log summaries), records the main program's path in the product's settings key,
and replaces older versions of its upgrade code. Its package information
file (the rules Palisor reads from its resource package) is written beside
it when asked.

Usage: make_sample_package.py --msibuild PATH --gcab PATH --out PKG.msi
           [--version 18.0.6036] [--product-code {GUID}] [--info PKG.msi.xml]
"""
import argparse
import os
import subprocess
import tempfile

UPGRADE_CODE = "{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}"
DEFAULT_CODE = "{7B000000-0000-4000-8000-000000006036}"


def idt(columns, types, keys, rows):
    lines = ["\t".join(columns), "\t".join(types), "\t".join(keys)]
    lines += ["\t".join(row) for row in rows]
    return "\r\n".join(lines) + "\r\n"


def tables(version, code):
    return {
        "Property": idt(["Property", "Value"], ["s72", "l0"], ["Property", "Property"], [
            ["ProductCode", code], ["ProductName", "Brenmark Vaultkeep"], ["ProductVersion", version],
            ["UpgradeCode", UPGRADE_CODE], ["Manufacturer", "Brenmark"], ["ProductLanguage", "1033"],
            ["ALLUSERS", "1"]]),
        "Directory": idt(["Directory", "Directory_Parent", "DefaultDir"], ["s72", "S72", "l255"],
                         ["Directory", "Directory"], [["TARGETDIR", "", "SourceDir"],
                                                      ["INSTALLDIR", "TARGETDIR", "."],
                                                      ["CommonAppDataFolder", "TARGETDIR", "."],
                                                      ["MAKERDATA", "CommonAppDataFolder", "Brenmark"],
                                                      ["PRODUCTDATA", "MAKERDATA", "Vaultkeep"],
                                                      ["LOGSDIR", "PRODUCTDATA", "Logs"]]),
        "Feature": idt(["Feature", "Feature_Parent", "Title", "Description", "Display", "Level", "Directory_",
                        "Attributes"], ["s38", "S38", "L64", "L255", "I2", "i2", "S72", "i2"], ["Feature", "Feature"], [
            ["HarborlineClient", "", "Vaultkeep", "", "1", "1", "INSTALLDIR", "0"],
            ["Vestrun", "", "Boot media", "", "2", "1", "INSTALLDIR", "0"]]),
        "Component": idt(["Component", "ComponentId", "Directory_", "Attributes", "Condition", "KeyPath"],
                         ["s72", "S38", "s72", "i2", "S255", "S72"], ["Component", "Component"], [
            ["MainComp", "{C7000000-0000-4000-8000-000000000001}", "INSTALLDIR", "0", "", "Vaultkeep.exe"],
            ["MediaComp", "{C7000000-0000-4000-8000-000000000002}", "INSTALLDIR", "0", "", "Vestrun.exe"],
            ["LogsComp", "{C7000000-0000-4000-8000-000000000003}", "LOGSDIR", "0", "", "logs.txt"]]),
        "FeatureComponents": idt(["Feature_", "Component_"], ["s38", "s72"],
                                 ["FeatureComponents", "Feature_", "Component_"],
                                 [["HarborlineClient", "MainComp"], ["Vestrun", "MediaComp"],
                                  ["HarborlineClient", "LogsComp"]]),
        "File": idt(["File", "Component_", "FileName", "FileSize", "Version", "Language", "Attributes", "Sequence"],
                    ["s72", "s72", "l255", "i4", "S72", "S20", "I2", "i2"], ["File", "File"], [
            ["Vaultkeep.exe", "MainComp", "Vaultkeep.exe", str(len(main_text(version))), "", "", "0", "1"],
            ["Vestrun.exe", "MediaComp", "Vestrun.exe", str(len(media_text(version))), "", "", "0", "2"],
            ["logs.txt", "LogsComp", "logs.txt", str(len(LOGS_TEXT)), "", "", "0", "3"]]),
        "Media": idt(["DiskId", "LastSequence", "DiskPrompt", "Cabinet", "VolumeLabel", "Source"],
                     ["i2", "i2", "L64", "S255", "S32", "S72"], ["Media", "DiskId"], [["1", "3", "", "#data.cab", "", ""]]),
        "Registry": idt(["Registry", "Root", "Key", "Name", "Value", "Component_"],
                        ["s72", "i2", "l255", "L255", "L0", "s72"], ["Registry", "Registry"], [
            ["RegMainExe", "2", "Software\\Brenmark\\Vaultkeep\\Settings", "MainExePath",
             "[INSTALLDIR]Vaultkeep.exe", "MainComp"],
            ["RegVersion", "2", "Software\\Brenmark\\Vaultkeep\\Settings", "Version", "[ProductVersion]",
             "MainComp"]]),
        "Upgrade": idt(["UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes", "Remove",
                        "ActionProperty"], ["s38", "S20", "S20", "S255", "i4", "S255", "s72"],
                       ["Upgrade", "UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes"],
                       [[UPGRADE_CODE, "16.0.0", version, "", "256", "", "OLDPRODUCTS"]]),
        "InstallExecuteSequence": idt(["Action", "Condition", "Sequence"], ["s72", "S255", "I2"],
                                      ["InstallExecuteSequence", "Action"], [
            ["FindRelatedProducts", "", "25"], ["CostInitialize", "", "800"], ["FileCost", "", "900"],
            ["CostFinalize", "", "1000"], ["InstallValidate", "", "1400"], ["InstallInitialize", "", "1500"],
            ["RemoveExistingProducts", "OLDPRODUCTS", "1510"], ["ProcessComponents", "", "1600"],
            ["RemoveRegistryValues", "", "2600"], ["RemoveFiles", "", "3500"],
            ["InstallFiles", "NOT REMOVE~=\"ALL\"", "4000"], ["WriteRegistryValues", "NOT REMOVE~=\"ALL\"", "5000"],
            ["RegisterProduct", "", "6100"], ["PublishFeatures", "", "6300"], ["PublishProduct", "", "6400"],
            ["InstallFinalize", "", "6600"]]),
    }


LOGS_TEXT = "The product's logs.\n"


def main_text(version):
    return "Vaultkeep main program " + version + "\n"


def media_text(version):
    return "Vestrun boot media tool " + version + "\n"


def info_xml(version):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateInfo><upgradeID>" + UPGRADE_CODE +
            "</upgradeID><version>" + version + "</version>"
            "<major-upgrades><major-upgrade min-version=\"16.0.0\" max-version=\"99.0\" upgrade-code=\"" +
            UPGRADE_CODE + "\"/></major-upgrades></updateInfo>\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--msibuild", required=True)
    parser.add_argument("--gcab", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", default="18.0.6036")
    parser.add_argument("--product-code", default=DEFAULT_CODE)
    parser.add_argument("--info")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "Vaultkeep.exe"), "w") as f:
            f.write(main_text(args.version))
        with open(os.path.join(work, "Vestrun.exe"), "w") as f:
            f.write(media_text(args.version))
        with open(os.path.join(work, "logs.txt"), "w") as f:
            f.write(LOGS_TEXT)
        subprocess.run([args.gcab, "-c", "data.cab", "Vaultkeep.exe", "Vestrun.exe", "logs.txt"], cwd=work,
                       check=True)
        names = []
        for name, text in tables(args.version, args.product_code).items():
            names.append(name + ".idt")
            with open(os.path.join(work, names[-1]), "w", newline="") as f:
                f.write(text)
        if os.path.exists(out):
            os.remove(out)
        command = [args.msibuild, out]
        for name in names:
            command += ["-i", name]
        command += ["-a", "data.cab", "data.cab"]
        command += ["-s", "Brenmark Vaultkeep", "Brenmark", "Intel;1033", "7B94E2A0-0000-4000-8000-000000000000"]
        subprocess.run(command, cwd=work, check=True)
    if args.info:
        with open(args.info, "w") as f:
            f.write(info_xml(args.version))


if __name__ == "__main__":
    main()
