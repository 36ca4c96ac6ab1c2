"""The MSI peer: a WiX source written for the payload and built by msitools' wixl, with the same
steps as the other installers: the files into C:\\Program files\\ZUB\\Brunelaque\\, the two links
to the host program, the uninstall entry in the registry's 32-bit view. The package is a 32-bit
one, so its registry values go to the 32-bit view. The links' target is a property: Wine's
Windows Installer takes a Target without [...] for an advertised shortcut. Windows Installer keeps the package itself as
the uninstaller (msiexec /x)."""

import os
import subprocess
import uuid
from xml.sax.saxutils import quoteattr

NAMESPACE = uuid.UUID("5c6b0a52-7a4e-4c57-9a3e-2f1b8d0e6a11")
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Brunelaque"
HOST_PROGRAM = r"C:\program files\zub\zub.exe"
INSTALL_FOLDER = "C:\\Program files\\ZUB\\Brunelaque\\"


def _guid(name):
    return "{%s}" % str(uuid.uuid5(NAMESPACE, name)).upper()


def product_code(tag):
    return _guid("product:" + tag)


def _all_folders(files):
    folders = {""}
    for relative, _ in files:
        parts = relative.split("/")[:-1]
        folders.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    return sorted(folders)


def write_source(files, tag, path):
    """The .wxs for `files`, (relative path, absolute path) pairs: one component per folder of
    files. `tag` names the payload: each payload's package is a product of its own."""
    folders = _all_folders(files)
    ids = {folder: ("INSTALLDIR" if not folder else f"d{i:04}") for i, folder in enumerate(folders)}
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
           f'  <Product Id="{product_code(tag)}" Name="Brunelaque" Language="1033" Version="3.2.0" '
           f'Manufacturer="Brunelaque" UpgradeCode="{_guid("upgrade:" + tag)}">',
           '    <Package InstallerVersion="200" Compressed="yes" Comments="bench/installers"/>',
           '    <Media Id="1" Cabinet="payload.cab" EmbedCab="yes"/>',
           f'    <Property Id="INSTALLDIR" Value={quoteattr(INSTALL_FOLDER)}/>',
           f'    <Property Id="HOSTPROGRAM" Value={quoteattr(HOST_PROGRAM)}/>',
           '    <Directory Id="TARGETDIR" Name="SourceDir">',
           '      <Directory Id="ProgramFilesFolder">',
           '        <Directory Id="ZUBFOLDER" Name="ZUB">',
           '          <Directory Id="INSTALLDIR" Name="Brunelaque">']

    def nest(parent, indent):
        for folder in folders:
            if folder and os.path.dirname(folder) == parent:
                out.append(" " * indent + f'<Directory Id="{ids[folder]}" Name={quoteattr(os.path.basename(folder))}>')
                nest(folder, indent + 2)
                out.append(" " * indent + "</Directory>")

    nest("", 12)
    out += ['          </Directory>', '        </Directory>', '      </Directory>',
            '      <Directory Id="ProgramMenuFolder">', '        <Directory Id="ZUBMENU" Name="ZUB"/>',
            '      </Directory>', '      <Directory Id="DesktopFolder"/>', '    </Directory>']
    components = []
    file_number = 0
    for folder in folders:
        members = [(r, p) for r, p in files if os.path.dirname(r) == folder]
        if not members:
            continue
        cid = f"c{len(components):04}"
        components.append(cid)
        out += [f'    <DirectoryRef Id="{ids[folder]}">',
                f'      <Component Id="{cid}" Guid="{_guid(tag + ":files:" + folder)}">']
        for k, (relative, _) in enumerate(members):
            keypath = ' KeyPath="yes"' if k == 0 else ""
            out.append(f'        <File Id="f{file_number:05}" Name={quoteattr(os.path.basename(relative))} '
                       f'Source={quoteattr(relative)}{keypath}/>')
            file_number += 1
        out += ["      </Component>", "    </DirectoryRef>"]
    values = [("DisplayName", "Brunelaque"), ("Publisher", "Brunelaque"), ("InstallLocation", "[INSTALLDIR]"),
              ("UninstallString", f"msiexec /x {product_code(tag)}"),
              ("QuietUninstallString", f"msiexec /x {product_code(tag)} /qn")]
    out += ['    <DirectoryRef Id="INSTALLDIR">',
            f'      <Component Id="entry" Guid="{_guid(tag + ":entry")}">']
    for k, (name, value) in enumerate(values):
        keypath = ' KeyPath="yes"' if k == 0 else ""
        out.append(f'        <RegistryValue Root="HKLM" Key={quoteattr(UNINSTALL_KEY)} Name="{name}" Type="string" '
                   f'Value={quoteattr(value)}{keypath}/>')
    out += ['        <RegistryValue Root="HKLM" Key=%s Name="NoModify" Type="integer" Value="1"/>' % quoteattr(UNINSTALL_KEY),
            '        <RegistryValue Root="HKLM" Key=%s Name="NoRepair" Type="integer" Value="1"/>' % quoteattr(UNINSTALL_KEY),
            '      </Component>', '    </DirectoryRef>',
            '    <DirectoryRef Id="ZUBMENU">',
            f'      <Component Id="links" Guid="{_guid(tag + ":links")}">',
            f'        <Shortcut Id="menulink" Name="ZUB" Target="[HOSTPROGRAM]" Directory="ZUBMENU"/>',
            f'        <Shortcut Id="desktoplink" Name="ZUB" Target="[HOSTPROGRAM]" Directory="DesktopFolder"/>',
            '        <RemoveFolder Id="removemenu" On="uninstall"/>',
            '      </Component>', '    </DirectoryRef>',
            '    <Feature Id="all" Level="1">']
    out += [f'      <ComponentRef Id="{c}"/>' for c in components + ["entry", "links"]]
    out += ['    </Feature>', '  </Product>', '</Wix>']
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def build(payload, files, tag, work, output):
    """wixl finds the files by their paths relative to the payload's folder, its working folder."""
    source = os.path.abspath(os.path.join(work, "installer.wxs"))
    write_source(files, tag, source)
    subprocess.run(["wixl", "-a", "x86", "-o", os.path.abspath(output), source], check=True, cwd=payload)
