#!/usr/bin/env python3
"""Writes the skin bundle: the layouts (Qt Designer files under xml/), the images (flat SVG
shapes under art/, rendered to PNG with rsvg-convert from librsvg2-bin) and skin.qrc.

Run it from anywhere after a change here; its output is checked in, so the build needs no
renderer. A window that outgrows a generated layout takes its .ui file over (edit it in Designer
or by hand) and drops it from LAYOUTS below.
"""
import os
import subprocess
from xml.sax.saxutils import escape

SKIN = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# One palette for every window.
ACCENT = "#2F6FD6"
CAPTION = "#23416B"
ERROR = "#D64545"
WARNING = "#E0A526"
SUCCESS = "#2E9E6A"
INFO = ACCENT
QUESTION = "#6B5BD2"

# --- images ----------------------------------------------------------------------------------

def svg(size, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 48 48">{body}</svg>\n')

ROUND = 'stroke-linecap="round" stroke-linejoin="round" fill="none"'

IMAGES = {
    "MessageBox/error": (48, f'<circle cx="24" cy="24" r="22" fill="{ERROR}"/>'
                             f'<path d="M16 16L32 32M32 16L16 32" stroke="#fff" stroke-width="5" {ROUND}/>'),
    "MessageBox/warning": (48, f'<path d="M24 3L46 43H2Z" fill="{WARNING}" stroke="{WARNING}" stroke-width="4" stroke-linejoin="round"/>'
                               f'<path d="M24 17V29" stroke="#fff" stroke-width="5" {ROUND}/>'
                               f'<circle cx="24" cy="37" r="3" fill="#fff"/>'),
    "MessageBox/information": (48, f'<circle cx="24" cy="24" r="22" fill="{INFO}"/>'
                                   f'<circle cx="24" cy="13.5" r="3.2" fill="#fff"/>'
                                   f'<path d="M24 21V36" stroke="#fff" stroke-width="5" {ROUND}/>'),
    "MessageBox/question": (48, f'<circle cx="24" cy="24" r="22" fill="{QUESTION}"/>'
                                f'<path d="M17.5 18a6.5 6.5 0 1 1 9.5 5.8c-2 1-3 2.4-3 4.4V29" stroke="#fff" stroke-width="4.5" {ROUND}/>'
                                f'<circle cx="24" cy="36.5" r="3" fill="#fff"/>'),
    "MessageBox/confirmation": (48, f'<circle cx="24" cy="24" r="22" fill="{SUCCESS}"/>'
                                    f'<path d="M14 25L21 32L34 17" stroke="#fff" stroke-width="5" {ROUND}/>'),
    "btn_close": (16, f'<path d="M14 14L34 34M34 14L14 34" stroke="#fff" stroke-width="4.5" {ROUND}/>'),
    "btn_close_dark": (16, f'<path d="M14 14L34 34M34 14L14 34" stroke="#4A5568" stroke-width="4.5" {ROUND}/>'),
    "logo": (64, f'<rect x="2" y="2" width="44" height="44" rx="10" fill="{ACCENT}"/>'
                 f'<circle cx="21" cy="21" r="10" stroke="#fff" stroke-width="4" fill="none"/>'
                 f'<path d="M28.5 28.5L37 37" stroke="#fff" stroke-width="5" {ROUND}/>'
                 f'<path d="M16.5 21.5L20 25L26 17.5" stroke="#fff" stroke-width="3" {ROUND}/>'),
}

def write_images():
    for name, (size, body) in IMAGES.items():
        art = os.path.join(SKIN, "art", name + ".svg")
        png = os.path.join(SKIN, name + ".png")
        os.makedirs(os.path.dirname(art), exist_ok=True)
        os.makedirs(os.path.dirname(png), exist_ok=True)
        with open(art, "w") as f:
            f.write(svg(size, body))
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", png, art],
                       check=True)

# --- layouts ---------------------------------------------------------------------------------

class Ui:
    """A tiny writer of Qt Designer XML."""

    def __init__(self):
        self.count = 0

    def unique(self, stem):
        self.count += 1
        return f"{stem}_{self.count}"

    @staticmethod
    def prop(name, value, stdset=True):
        attr = "" if stdset else ' stdset="0"'
        return f'<property name="{name}"{attr}>{value}</property>'

    @staticmethod
    def string(text):
        return f"<string>{escape(text)}</string>"

    @staticmethod
    def size(w, h):
        return f"<size><width>{w}</width><height>{h}</height></size>"

    def widget(self, cls, name, props=(), layout=None):
        inner = "".join(props) + (layout or "")
        return f'<widget class="{cls}" name="{name}">{inner}</widget>'

    def layout(self, cls, items, margins=(0, 0, 0, 0), spacing=0):
        m = "".join(self.prop(side, f"<number>{v}</number>")
                    for side, v in zip(("leftMargin", "topMargin", "rightMargin", "bottomMargin"), margins))
        body = "".join(f"<item>{i}</item>" for i in items)
        return (f'<layout class="{cls}" name="{self.unique("layout")}">'
                f'{self.prop("spacing", f"<number>{spacing}</number>")}{m}{body}</layout>')

    def spacer(self, horizontal=True, fixed=None):
        orient = "Qt::Horizontal" if horizontal else "Qt::Vertical"
        hint = self.size(fixed or 0, 0) if horizontal else self.size(0, fixed or 0)
        policy = (self.prop("sizeType", "<enum>QSizePolicy::Fixed</enum>") if fixed else "")
        return (f'<spacer name="{self.unique("spacer")}">'
                f'{self.prop("orientation", f"<enum>{orient}</enum>")}{policy}'
                f'{self.prop("sizeHint", hint, stdset=False)}</spacer>')

    def label(self, name, text, role=None, wrap=False, props=()):
        p = [self.prop("text", self.string(text))]
        if role:
            p.append(self.prop("role", self.string(role), stdset=False))
        if wrap:
            p.append(self.prop("wordWrap", "<bool>true</bool>"))
            p.append(self.prop("alignment", "<set>Qt::AlignLeading|Qt::AlignLeft|Qt::AlignTop</set>"))
        return self.widget("QLabel", name, p + list(props))

    def button(self, name, text, role="secondary", hidden=False):
        p = [self.prop("text", self.string(text)), self.prop("role", self.string(role), stdset=False),
             self.prop("minimumSize", self.size(88, 28)),
             self.prop("cursor", "<cursorShape>PointingHandCursor</cursorShape>")]
        if hidden:
            p.append(self.prop("visible", "<bool>false</bool>"))
        return self.widget("QPushButton", name, p)

    def close_button(self):
        return self.widget("QPushButton", "closebtn", [
            self.prop("role", self.string("captionClose"), stdset=False),
            self.prop("minimumSize", self.size(28, 28)), self.prop("maximumSize", self.size(28, 28)),
            self.prop("toolTip", self.string("Close")),
            self.prop("cursor", "<cursorShape>PointingHandCursor</cursorShape>")])

    def caption(self, height, title_name, title, extra=()):
        items = [self.label(title_name, title, role="captionTitle"), self.spacer()]
        items += list(extra) + [self.close_button()]
        return self.widget("QFrame", "CaptionBar", [
            self.prop("role", self.string("caption"), stdset=False),
            self.prop("minimumSize", self.size(0, height)),
            self.prop("maximumSize", self.size(16777215, height))],
            self.layout("QHBoxLayout", items, margins=(14, 0, 6, 0), spacing=6))

    def button_row(self, buttons):
        return self.widget("QFrame", "ButtonBar", [self.prop("role", self.string("buttonBar"), stdset=False)],
                           self.layout("QHBoxLayout", [self.spacer()] + buttons,
                                       margins=(16, 8, 16, 8), spacing=10))

    def document(self, name, size, minimum, caption_height, items, body_margins=(20, 16, 20, 8),
                 body_spacing=8, bottom=None):
        body = self.widget("QFrame", "Body", [self.prop("role", self.string("body"), stdset=False)],
                           self.layout("QVBoxLayout", items, margins=body_margins, spacing=body_spacing))
        rows = [self.caption_xml, body] + ([bottom] if bottom else [])
        root = self.widget("QFrame", name, [
            self.prop("geometry", f"<rect><x>0</x><y>0</y><width>{size[0]}</width><height>{size[1]}</height></rect>"),
            self.prop("minimumSize", self.size(*minimum)),
            self.prop("caption", self.string(f"0,0,0,{caption_height}"), stdset=False),
            self.prop("skinRoot", "<bool>true</bool>", stdset=False)],
            self.layout("QVBoxLayout", rows, margins=(1, 1, 1, 1)))
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">'
                f"<class>{name}</class>{root}<resources/><connections/></ui>\n")


def pretty(document):
    import xml.dom.minidom
    text = xml.dom.minidom.parseString(document).toprettyxml(indent=" ", encoding="UTF-8").decode()
    return "\n".join(line for line in text.splitlines() if line.strip()) + "\n"


def message_box(kind_title, icon, cancel_text):
    ui = Ui()
    ui.caption_xml = ui.caption(36, "title", kind_title)
    icon_label = ui.widget("QLabel", "icon", [
        ui.prop("minimumSize", ui.size(48, 48)), ui.prop("maximumSize", ui.size(48, 48)),
        ui.prop("pixmap", f"<pixmap>:/MessageBox/{icon}.png</pixmap>"),
        ui.prop("scaledContents", "<bool>true</bool>")])
    icon_column = ui.layout("QVBoxLayout", [icon_label, ui.spacer(horizontal=False)])
    text = ui.label("message", "Message text", role="message", wrap=True, props=[
        ui.prop("textInteractionFlags", "<set>Qt::TextSelectableByMouse</set>")])
    row = ui.layout("QHBoxLayout", [icon_column, text], spacing=16)
    buttons = [ui.button("okbtn", "OK", role="primary")]
    if cancel_text:
        buttons.append(ui.button("cancelbtn", cancel_text))
    minimum = (300, 150) if cancel_text else (300, 130)
    return ui.document("MessageBox", minimum, minimum, 36, [row], body_margins=(18, 12, 18, 8),
                       bottom=ui.button_row(buttons))


def progress_dialog(name, rows, buttons, size=(350, 250), minimum=(350, 250), title="",
                    title_name="Title", bottom_rows=()):
    ui = Ui()
    ui.caption_xml = ui.caption(40, title_name, title)
    items = []
    for row in rows:
        if row == "progress":
            items.append(ui.widget("QProgressBar", "progress", [
                ui.prop("value", "<number>0</number>"), ui.prop("textVisible", "<bool>false</bool>"),
                ui.prop("minimumSize", ui.size(0, 10)), ui.prop("maximumSize", ui.size(16777215, 10))]))
        elif isinstance(row, list):
            cells = [ui.label(n, t, role="note") for n, t in row]
            cells.insert(1, ui.spacer())
            items.append(ui.layout("QHBoxLayout", cells, spacing=8))
        else:
            n, t, role = row
            items.append(ui.label(n, t, role=role, wrap=(role == "stage")))
    items.append(ui.spacer(horizontal=False))
    items += list(bottom_rows(ui) if callable(bottom_rows) else [])
    return ui.document(name, size, minimum, 40, items,
                       bottom=ui.button_row([ui.button(*b) for b in buttons]))


def scan_process():
    return progress_dialog("ScanProcessWnd", [
        ("stage", "Scanning", "stage"), "progress",
        [("percent", "0%"), ("time", "Remaining time")],
        [("sectors", "Sectors"), ("totalfile", "Files found")]],
        [("cancelbtn", "Cancel")], title="Scan")


def create_image_process():
    return progress_dialog("CreateImageProcessWnd", [
        ("stage", "Creating the image", "stage"), "progress",
        [("percent", "0%"), ("time", "Remaining time")],
        [("sectors", "Sectors")]],
        [("cancelbtn", "Cancel")], title="Create Image")


def search_process():
    return progress_dialog("SearchProcessWnd", [
        ("stage", "Collecting files", "stage"), "progress", [("percent", "0%")]],
        [("cancelbtn", "Cancel")], title="Search")


def preview_process():
    return progress_dialog("PreviewProcessWnd", [
        ("FileName", "File name", "stage"), ("stage", "Extracting", "note"), "progress",
        [("percent", "0%")]],
        [("CancelBtn", "Cancel")], size=(370, 200), minimum=(370, 200), title="Preview")


def recover_process():
    def detail(ui):
        header = ui.widget("QTreeWidget", "DetailList", [
            ui.prop("visible", "<bool>false</bool>"), ui.prop("rootIsDecorated", "<bool>false</bool>"),
            ui.prop("minimumSize", ui.size(0, 120))])
        # Header items: File and Status.
        header = header.replace("</widget>", '<column><property name="text"><string>File</string></property></column>'
                                '<column><property name="text"><string>Status</string></property></column></widget>')
        return [header]
    return progress_dialog("RecoverProcessWnd", [
        ("Description", "Recovering the checked files", "stage"), "progress",
        [("current", "Current file"), ("percent", "0%")],
        [("recovered", "Recovered")]],
        [("DetailBtn", "Details"), ("OpenBtn", "Open Folder"), ("FinishBtn", "Finish", "primary", True),
         ("CancelBtn", "Cancel")],
        size=(500, 220), minimum=(500, 220), title="Recover", bottom_rows=detail)


def preview_window():
    ui = Ui()
    ui.caption_xml = ui.caption(40, "Title", "Preview")
    name = ui.label("FileName", "File name", role="stage")
    def bar(bar_name, btn_name, text):
        return ui.widget("QFrame", bar_name, [ui.prop("maximumSize", ui.size(44, 16777215))],
                         ui.layout("QVBoxLayout", [ui.spacer(horizontal=False),
                                                   ui.widget("QPushButton", btn_name, [
                                                       ui.prop("text", ui.string(text)),
                                                       ui.prop("role", ui.string("step"), stdset=False),
                                                       ui.prop("minimumSize", ui.size(36, 36)),
                                                       ui.prop("maximumSize", ui.size(36, 36))]),
                                                   ui.spacer(horizontal=False)]))
    edit = ui.widget("QTextEdit", "PreviewEdit", [ui.prop("readOnly", "<bool>true</bool>")])
    middle = ui.layout("QHBoxLayout", [bar("PrevBar", "PrevBtn", "\u2039"), edit,
                                       bar("NextBar", "NextBtn", "\u203a")], spacing=6)
    buttons = [ui.button("RecoveryBtn", "Recover...", role="primary"), ui.button("CancelBtn", "Close")]
    return ui.document("PreviewWnd", (600, 500), (600, 500), 40, [name, middle],
                       bottom=ui.button_row(buttons))


def like_it_window():
    ui = Ui()
    ui.caption_xml = ui.caption(40, "title", "Thank you")
    texts = [ui.label("Text1", "Thank you for using Corvanta File Recovery.", role="stage", wrap=True),
             ui.label("Text2", "If it found your files, tell a friend about it.", wrap=True),
             ui.label("Text3", "Your opinion helps us make it better.", role="note", wrap=True),
             ui.spacer(horizontal=False)]
    return ui.document("LikeItWnd", (520, 230), (520, 230), 40, texts,
                       bottom=ui.button_row([ui.button("okbtn", "OK", role="primary")]))


def placeholder(name, size, caption=None, title="", note="This page is being built."):
    """A frame for a window that is not built yet, so that its layout already loads."""
    ui = Ui()
    ui.caption_xml = ui.caption(caption, "title", title) if caption else ""
    items = [ui.label("placeholder", note, role="note"), ui.spacer(horizontal=False)]
    doc = ui.document(name, size, size, caption or 0, items)
    return doc.replace("<item></item>", "")


LAYOUTS = {
    "MessageBox_Error.ui": lambda: message_box("Error", "error", None),
    "MessageBox_Confirm.ui": lambda: message_box("Confirm", "confirmation", "Cancel"),
    "MessageBox_Information.ui": lambda: message_box("Information", "information", None),
    "MessageBox_Warning.ui": lambda: message_box("Warning", "warning", None),
    "MessageBox_Question.ui": lambda: message_box("Question", "question", "No"),
    "ScanProcessWnd.ui": scan_process,
    "CreateImageProcessWnd.ui": create_image_process,
    "SearchProcessWnd.ui": search_process,
    "RecoverProcessWnd.ui": recover_process,
    "PreviewProcessWnd.ui": preview_process,
    "PreviewWnd.ui": preview_window,
    "LikeItWnd.ui": like_it_window,
    "skin.ui": lambda: placeholder("FileRecoveryWnd", (1000, 650), caption=90,
                                  title="Corvanta File Recovery"),
    "ControlPanel.ui": lambda: placeholder("ControlPanel", (1000, 560)),
    "ScanDisk.ui": lambda: placeholder("ScanDisk", (1000, 560)),
    "FileType.ui": lambda: placeholder("FileType", (1000, 560)),
    "RecoverFile.ui": lambda: placeholder("RecoverFile", (1000, 560)),
    "DiskList.ui": lambda: placeholder("DiskList", (600, 300)),
    "menu_assist_reg.ui": lambda: placeholder("menu_assist", (160, 200)),
}


def write_layouts():
    folder = os.path.join(SKIN, "xml")
    os.makedirs(folder, exist_ok=True)
    for file_name, make in LAYOUTS.items():
        with open(os.path.join(folder, file_name), "w") as f:
            f.write(pretty(make()))


def write_qrc():
    files = []
    for top, _, names in os.walk(SKIN):
        rel = os.path.relpath(top, SKIN)
        if rel.split(os.sep)[0] in ("tools", "art"):
            continue
        for n in names:
            if n.endswith((".png", ".ui", ".qss")):
                files.append(os.path.normpath(os.path.join(rel, n)))
    body = "".join(f"  <file>{f}</file>\n" for f in sorted(files))
    with open(os.path.join(SKIN, "skin.qrc"), "w") as f:
        f.write(f'<!DOCTYPE RCC>\n<RCC version="1.0">\n <qresource prefix="/">\n{body} </qresource>\n</RCC>\n')


if __name__ == "__main__":
    write_images()
    write_layouts()
    write_qrc()
