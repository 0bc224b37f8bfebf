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

import results_layouts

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

def svg(size, body, box=(48, 48)):
    w, h = size if isinstance(size, tuple) else (size, size)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {box[0]} {box[1]}">{body}</svg>\n')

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

# The main window's pictures: step banners, page logos, mode tiles, source rows and menu icons.
PHOTO = "#2F9E8F"
STEP_ICON = "#5B9BF0"  # seen on the dark caption and on the white tab of the current step
BANNER = {"banner_bg": ACCENT, "banner_bg2": "#E47100", "banner_bg1": "#316D1E"}

def disk_shape(color, usb=False):
    body = (f'<rect x="5" y="12" width="38" height="24" rx="4" fill="{color}"/>'
            f'<circle cx="35" cy="30" r="2.5" fill="#fff"/><path d="M10 30H24" stroke="#fff" stroke-width="3" {ROUND}/>')
    if usb:
        body = (f'<rect x="10" y="6" width="28" height="32" rx="4" fill="{color}"/>'
                f'<rect x="17" y="38" width="14" height="6" fill="{color}"/>'
                f'<path d="M18 16H30M18 23H30" stroke="#fff" stroke-width="3" {ROUND}/>')
    return body

def image_shape(color):
    return (f'<path d="M10 4H30L40 14V44H10Z" fill="{color}"/><path d="M30 4V14H40" fill="#fff" opacity=".45"/>'
            f'<circle cx="25" cy="29" r="8" stroke="#fff" stroke-width="3" fill="none"/><circle cx="25" cy="29" r="2" fill="#fff"/>')

def scan_shape(color, stroke="#fff"):
    return (f'<circle cx="21" cy="21" r="12" stroke="{stroke}" stroke-width="5" fill="none"/>'
            f'<path d="M30 30L41 41" stroke="{stroke}" stroke-width="6" {ROUND}/>')

def types_shape(stroke="#fff"):
    return (f'<rect x="6" y="6" width="15" height="15" rx="3" fill="{stroke}"/><rect x="27" y="6" width="15" height="15" rx="3" fill="{stroke}" opacity=".7"/>'
            f'<rect x="6" y="27" width="15" height="15" rx="3" fill="{stroke}" opacity=".7"/><rect x="27" y="27" width="15" height="15" rx="3" fill="{stroke}"/>')

def recover_shape(stroke="#fff"):
    return (f'<path d="M24 6V30M14 20L24 30L34 20" stroke="{stroke}" stroke-width="5" {ROUND}/>'
            f'<path d="M8 32V40H40V32" stroke="{stroke}" stroke-width="5" {ROUND}/>')

def round_tile(color, inner):
    return f'<circle cx="24" cy="24" r="23" fill="{color}"/><g transform="translate(9.6 9.6) scale(.6)">{inner}</g>'

MAIN_IMAGES = {
    "scan_files": (50, round_tile(ACCENT, scan_shape(ACCENT))),
    "advance_scan": (50, round_tile("#E47100", types_shape())),
    "recover_file": (50, round_tile("#316D1E", recover_shape())),
    "btn_scan": (32, scan_shape(ACCENT, STEP_ICON)),
    "btn_create_image": (28, image_shape(STEP_ICON)),
    "btn_file_type": (32, types_shape(STEP_ICON)),
    "btn_recover": (32, recover_shape(STEP_ICON)),
    "mode_deep": (72, round_tile(ACCENT, scan_shape(ACCENT))),
    "mode_image": (72, round_tile(PHOTO, image_shape("#fff"))),
    "physical_drive": (20, disk_shape("#4A5A73")),
    "removable_drive": (20, disk_shape(PHOTO, usb=True)),
    "drive": (22, disk_shape("#6B7A90")),
    "drive_usb": (22, disk_shape(PHOTO, usb=True)),
    "image_files": (20, image_shape("#8A5BD2")),
    "image_file": (22, image_shape("#8A5BD2")),
    "btn_menu": (16, f'<path d="M8 12H40M8 24H40M8 36H40" stroke="#fff" stroke-width="5" {ROUND}/>'),
    "btn_min": (16, f'<path d="M10 34H38" stroke="#fff" stroke-width="5" {ROUND}/>'),
    "btn_max": (16, f'<rect x="10" y="10" width="28" height="28" rx="2" stroke="#fff" stroke-width="5" fill="none"/>'),
    "btn_restore": (16, f'<rect x="8" y="16" width="22" height="22" rx="2" stroke="#fff" stroke-width="4.5" fill="none"/>'
                        f'<path d="M18 10H38V30" stroke="#fff" stroke-width="4.5" {ROUND}/>'),
    "menu_help": (18, f'<circle cx="24" cy="24" r="21" fill="{ACCENT}"/><path d="M18 19a6 6 0 1 1 8.8 5.3c-1.8 1-2.8 2.2-2.8 4V30" stroke="#fff" stroke-width="4.5" {ROUND}/><circle cx="24" cy="37" r="3" fill="#fff"/>'),
    "menu_language": (18, f'<circle cx="24" cy="24" r="20" stroke="{ACCENT}" stroke-width="4" fill="none"/><path d="M4 24H44M24 4C14 16 14 32 24 44M24 4C34 16 34 32 24 44" stroke="{ACCENT}" stroke-width="3.5" fill="none"/>'),
    "menu_faq": (18, f'<path d="M6 8H42V34H20L10 42V34H6Z" fill="{PHOTO}"/><path d="M15 18H33M15 25H27" stroke="#fff" stroke-width="4" {ROUND}/>'),
    "menu_about": (18, f'<circle cx="24" cy="24" r="21" fill="{INFO}"/><circle cx="24" cy="14" r="3.2" fill="#fff"/><path d="M24 21V36" stroke="#fff" stroke-width="5" {ROUND}/>'),
    "menu_support": (18, f'<path d="M8 28V24a16 16 0 0 1 32 0V28" stroke="{PHOTO}" stroke-width="4.5" fill="none"/><rect x="5" y="26" width="9" height="14" rx="3" fill="{PHOTO}"/><rect x="34" y="26" width="9" height="14" rx="3" fill="{PHOTO}"/>'),
    "menu_exit": (18, f'<path d="M20 8H10V40H20" stroke="{ERROR}" stroke-width="4.5" {ROUND}/><path d="M22 24H42M34 16L42 24L34 32" stroke="{ERROR}" stroke-width="4.5" {ROUND}/>'),
}

def banner(color):
    return ((1000, 70), f'<rect width="1000" height="70" fill="{color}" opacity=".10"/>'
                        f'<rect y="68" width="1000" height="2" fill="{color}"/>', (1000, 70))

IMAGES.update(results_layouts.images())

def write_images():
    images = dict(IMAGES)
    images.update(MAIN_IMAGES)
    for name, color in BANNER.items():
        size, body, box = banner(color)
        images[name] = (size, body, box)
    for name, spec in images.items():
        size, body = spec[0], spec[1]
        box = spec[2] if len(spec) > 2 else (48, 48)
        w, h = size if isinstance(size, tuple) else (size, size)
        art = os.path.join(SKIN, "art", name + ".svg")
        png = os.path.join(SKIN, name + ".png")
        os.makedirs(os.path.dirname(art), exist_ok=True)
        os.makedirs(os.path.dirname(png), exist_ok=True)
        with open(art, "w") as f:
            f.write(svg(size, body, box))
        # The @2x picture serves screens at twice the scale (Qt's icons pick it up by name).
        for scale, out in ((1, png), (2, png[:-4] + "@2x.png")):
            subprocess.run(["rsvg-convert", "-w", str(w * scale), "-h", str(h * scale), "-o", out, art],
                           check=True)
    # The desktop menu's icon of the program (desktop/, installed by make install).
    subprocess.run(["rsvg-convert", "-w", "256", "-h", "256", "-o",
                    os.path.join(os.path.dirname(SKIN), "desktop", "corv-file-recovery.png"),
                    os.path.join(SKIN, "art", "logo.svg")], check=True)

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

    def pixmap(self, file):
        """A label's picture; the skin loader replaces it with the one for the screen's scale."""
        return (self.prop("pixmap", f"<pixmap>:/{file}</pixmap>")
                + self.prop("skinPixmap", self.string(file), stdset=False))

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
            self.prop("focusPolicy", "<enum>Qt::NoFocus</enum>"),  # the caption is for the mouse; Esc closes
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
        ui.pixmap(f"MessageBox/{icon}.png"),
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
            n, t, role = row[:3]
            hidden = [ui.prop("visible", "<bool>false</bool>")] if "hidden" in row[3:] else []
            items.append(ui.label(n, t, role=role, wrap=(role == "stage"), props=hidden))
    extra = list(bottom_rows(ui) if callable(bottom_rows) else [])
    # A list below the labels takes the room a taller window gives; without one a spacer does.
    items += extra if extra else [ui.spacer(horizontal=False)]
    return ui.document(name, size, minimum, 40, items,
                       bottom=ui.button_row([ui.button(*b) for b in buttons]))


def scan_process():
    return progress_dialog("ScanProcessWnd", [
        ("stage", "Scanning", "stage"), "progress",
        [("percent", "0%"), ("time", "Remaining time")],
        ("sectors", "Sectors", "note"), ("totalfile", "Files found", "note")],
        [("cancelbtn", "Cancel")], title="Scan")


def create_image_process():
    return progress_dialog("CreateImageProcessWnd", [
        ("stage", "Creating the image", "stage"), "progress",
        [("percent", "0%"), ("time", "Remaining time")],
        [("sectors", "Sectors"), ("speed", "")],
        ("unreadable", "Unreadable sectors", "warning", "hidden")],
        [("cancelbtn", "Cancel")], size=(450, 250), minimum=(450, 250), title="Create Image")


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
        # One row per finished file; the rows carry inline markup (failed ones in red).
        return [ui.widget("CListUI", "DetailList", [
            ui.prop("visible", "<bool>false</bool>"), ui.prop("minimumSize", ui.size(0, 120)),
            ui.prop("itemshowhtml", ui.string("true"), stdset=False),
            ui.prop("itemendellipsis", ui.string("true"), stdset=False),
            ui.prop("itemtextpadding", ui.string("4,0,4,0"), stdset=False),
            ui.prop("multipleitem", ui.string("false"), stdset=False)])]
    return progress_dialog("RecoverProcessWnd", [
        ("Description", "Recovering the checked files", "stage"), "progress",
        [("current", "Current file"), ("percent", "0%")],
        [("recovered", "Recovered"), ("time", "")]],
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


# --- the main window and its pages -----------------------------------------------------------

def icon(path):
    return f"<iconset><normaloff>:/{path}</normaloff></iconset>"


def page_root(ui, name, size, layout):
    root = ui.widget("QFrame", name, [
        ui.prop("geometry", f"<rect><x>0</x><y>0</y><width>{size[0]}</width><height>{size[1]}</height></rect>"),
        ui.prop("caption", ui.string("0,0,0,0"), stdset=False),
        ui.prop("role", ui.string("page"), stdset=False)], layout)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">'
            f"<class>{name}</class>{root}<resources/><connections/></ui>\n")


def fixed(ui, w=None, h=None):
    props = []
    if w is not None or h is not None:
        props.append(ui.prop("minimumSize", ui.size(w or 0, h or 0)))
        props.append(ui.prop("maximumSize", ui.size(w or 16777215, h or 16777215)))
    return props


def caption_button(ui, name, image, tip, hidden=False, role="captionButton", tab_focus=False):
    # The window buttons are for the mouse (the window manager has their keys); the program's
    # menu is reached by Tab too.
    focus = [] if tab_focus else [ui.prop("focusPolicy", "<enum>Qt::NoFocus</enum>")]
    p = [ui.prop("role", ui.string(role), stdset=False), ui.prop("toolTip", ui.string(tip)),
         ui.prop("icon", icon(image)), ui.prop("iconSize", ui.size(16, 16)),
         ui.prop("cursor", "<cursorShape>PointingHandCursor</cursorShape>")] + focus + fixed(ui, 32, 28)
    if hidden:
        p.append(ui.prop("visible", "<bool>false</bool>"))
    return ui.widget("QPushButton", name, p)


def step_tab(ui, name, text, image, enabled=True):
    p = [ui.prop("text", ui.string(text)), ui.prop("role", ui.string("stepTab"), stdset=False),
         ui.prop("checkable", "<bool>true</bool>"), ui.prop("autoExclusive", "<bool>true</bool>"),
         ui.prop("icon", icon(image)), ui.prop("iconSize", ui.size(24, 24)),
         ui.prop("minimumSize", ui.size(190, 40)),
         ui.prop("cursor", "<cursorShape>PointingHandCursor</cursorShape>")]
    if not enabled:
        p.append(ui.prop("enabled", "<bool>false</bool>"))
    return ui.widget("QPushButton", name, p)


def main_window():
    ui = Ui()
    logo = ui.widget("QLabel", "ProductLogo", [ui.pixmap("logo.png"),
                                               ui.prop("scaledContents", "<bool>true</bool>")] + fixed(ui, 28, 28))
    title_row = ui.layout("QHBoxLayout", [
        logo, ui.label("LblProductName", "Corvanta File Recovery", role="productName"), ui.spacer(),
        caption_button(ui, "BtnAssist", "btn_menu.png", "Menu", tab_focus=True),
        caption_button(ui, "minbtn", "btn_min.png", "Minimize"),
        caption_button(ui, "maxbtn", "btn_max.png", "Maximize"),
        caption_button(ui, "restorebtn", "btn_restore.png", "Restore", hidden=True),
        caption_button(ui, "closebtn", "btn_close.png", "Close", role="captionClose")],
        margins=(14, 6, 8, 0), spacing=6)
    sub1 = ui.widget("QFrame", "SubBar1", [ui.prop("role", ui.string("subBar"), stdset=False)],
                     ui.layout("QHBoxLayout", [ui.label("TxtSlogan", "Get back deleted and lost files from disks, partitions and disk images.",
                                                        role="slogan"), ui.spacer()], margins=(56, 0, 0, 8)))
    sub2 = ui.widget("QFrame", "SubBar2", [ui.prop("role", ui.string("subBar"), stdset=False),
                                           ui.prop("visible", "<bool>false</bool>")],
                     ui.layout("QHBoxLayout", [
                         step_tab(ui, "TabScan", "Select Location", "btn_scan.png"),
                         step_tab(ui, "TabFileType", "Select File Types", "btn_file_type.png", enabled=False),
                         step_tab(ui, "TabRecover", "Recover Files", "btn_recover.png", enabled=False),
                         ui.spacer()], margins=(14, 0, 14, 0), spacing=4))
    toolbar1 = ui.widget("QFrame", "ToolBar1", [ui.prop("role", ui.string("caption"), stdset=False)] + fixed(ui, None, 90),
                         ui.layout("QVBoxLayout", [title_row, ui.spacer(horizontal=False), sub1, sub2]))
    banner_logo = ui.widget("QLabel", "ToolBar2Logo", [ui.prop("scaledContents", "<bool>true</bool>")] + fixed(ui, 50, 50))
    texts = ui.layout("QVBoxLayout", [ui.label("Txt1", "Step title", role="bannerTitle"),
                                      ui.label("Txt2", "Step hint", role="bannerText", wrap=True)], spacing=2)
    toolbar2 = ui.widget("QFrame", "ToolBar2", [ui.prop("role", ui.string("banner"), stdset=False),
                                                ui.prop("visible", "<bool>false</bool>")] + fixed(ui, None, 70),
                         ui.layout("QHBoxLayout", [banner_logo, texts], margins=(15, 5, 15, 5), spacing=14))
    pages = "".join(
        f'<widget class="QWidget" name="{n}"><layout class="QVBoxLayout" name="{ui.unique("layout")}">'
        f'{ui.prop("spacing", "<number>0</number>")}'
        + "".join(ui.prop(side, "<number>0</number>") for side in ("leftMargin", "topMargin", "rightMargin", "bottomMargin"))
        + '</layout></widget>'
        for n in ("PageControlPanel", "PageScanDisk", "PageFileType", "PageRecoverFile"))
    tab_page = f'<widget class="QStackedWidget" name="TabPage">{ui.prop("currentIndex", "<number>0</number>")}{pages}</widget>'
    buttons = [ui.button("BtnPrev", "Back"), ui.button("BtnLoadImage", "Load Image"),
               ui.button("BtnAdvanceScan", "Choose File Types"), ui.button("BtnNext", "Next", hidden=True),
               ui.button("BtnScan", "Scan", role="primary"), ui.button("BtnCreateImage", "Create Image", role="primary"),
               ui.button("BtnRecover", "Recover", role="primary", hidden=True)]
    buttons[-1] = buttons[-1].replace("</widget>", ui.prop("enabled", "<bool>false</bool>") + "</widget>")
    tool_btn = ui.widget("QFrame", "ToolBtn", [], ui.layout("QHBoxLayout", buttons, spacing=10))
    info = ui.label("SelectedFileInfo", "", role="note", props=[ui.prop("visible", "<bool>false</bool>")])
    toolbar3 = ui.widget("QFrame", "ToolBar3", [ui.prop("role", ui.string("buttonBar"), stdset=False),
                                                ui.prop("visible", "<bool>false</bool>")] + fixed(ui, None, 52),
                         ui.layout("QHBoxLayout", [info, ui.spacer(), tool_btn], margins=(16, 8, 16, 8), spacing=10))
    root = ui.widget("QFrame", "FileRecoveryWnd", [
        ui.prop("geometry", "<rect><x>0</x><y>0</y><width>1000</width><height>650</height></rect>"),
        ui.prop("minimumSize", ui.size(1000, 650)),
        ui.prop("caption", ui.string("0,0,0,90"), stdset=False),
        ui.prop("sizebox", ui.string("4,4,4,4"), stdset=False),
        ui.prop("skinRoot", "<bool>true</bool>", stdset=False)],
        ui.layout("QVBoxLayout", [toolbar1, toolbar2, tab_page, toolbar3], margins=(1, 1, 1, 1)))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">'
            f"<class>FileRecoveryWnd</class>{root}<resources/><connections/></ui>\n")


def mode_tile(ui, name, text, image):
    return ui.widget("CButtonExUI", name, [
        ui.prop("text", ui.string(text)), ui.prop("role", ui.string("modeTile"), stdset=False),
        ui.prop("icon", icon(image)), ui.prop("iconSize", ui.size(72, 72)),
        ui.prop("minimumSize", ui.size(300, 190)), ui.prop("maximumSize", ui.size(300, 190)),
        ui.prop("cursor", "<cursorShape>PointingHandCursor</cursorShape>")])


def control_panel():
    ui = Ui()
    tiles = ui.layout("QHBoxLayout", [ui.spacer(), mode_tile(ui, "BtnDeepRecovery", "Recover Deleted File", "mode_deep.png"),
                                      ui.spacer(fixed=40),
                                      mode_tile(ui, "BtnCreateImageMode", "Create Image", "mode_image.png"), ui.spacer()])
    info = ui.label("TxtMainInfo", "Choose how you want to recover your files.", role="modeInfo", wrap=True,
                    props=[ui.prop("alignment", "<set>Qt::AlignHCenter|Qt::AlignTop</set>"),
                           ui.prop("minimumSize", ui.size(0, 60))])
    info = info.replace("<set>Qt::AlignLeading|Qt::AlignLeft|Qt::AlignTop</set>", "<set>Qt::AlignHCenter|Qt::AlignTop</set>", 1)
    title = ui.label("LblChooseMode", "What would you like to do?", role="pageTitle",
                     props=[ui.prop("alignment", "<set>Qt::AlignCenter</set>")])
    layout = ui.layout("QVBoxLayout", [ui.spacer(horizontal=False), title, ui.spacer(horizontal=False, fixed=24), tiles,
                                       ui.spacer(horizontal=False, fixed=24), info, ui.spacer(horizontal=False)],
                       margins=(60, 20, 60, 20))
    return page_root(ui, "ControlPanel", (998, 557), layout)


def scan_disk():
    ui = Ui()
    disk_list = ui.widget("CDiskListUI", "DiskList", [])
    bar = ui.widget("QFrame", "PartitionListBar", [], ui.layout("QVBoxLayout", [disk_list]))
    labels = [ui.label("LblSourceInfo", "Source", role="stage")]
    for i in range(1, 11):
        labels.append(ui.label(f"Label{i}", "", role="info" if i != 7 else "problem", wrap=True))
    labels.append(ui.spacer(horizontal=False))
    panel = ui.widget("QFrame", "SourceInfoPanel", [ui.prop("role", ui.string("infoPanel"), stdset=False)] + fixed(ui, 280, None),
                      ui.layout("QVBoxLayout", labels, margins=(14, 12, 14, 12), spacing=6))
    layout = ui.layout("QHBoxLayout", [bar, panel], margins=(16, 12, 16, 12), spacing=12)
    return page_root(ui, "ScanDisk", (998, 435), layout)


def assist_menu():
    """The menu is a QMenu built in code; this layout only names its items and icons."""
    ui = Ui()
    items = [ui.widget("QLabel", n, [ui.prop("text", ui.string(t)), ui.pixmap(f"{i}.png")])
             for n, t, i in (("item_help", "Help", "menu_help"), ("item_language", "Language", "menu_language"),
                             ("item_faq", "FAQ", "menu_faq"), ("item_about", "About", "menu_about"),
                             ("item_support", "Support", "menu_support"), ("item_exit", "Exit", "menu_exit"))]
    root = ui.widget("QFrame", "menu_assist", [
        ui.prop("geometry", "<rect><x>0</x><y>0</y><width>160</width><height>200</height></rect>"),
        ui.prop("caption", ui.string("0,0,0,0"), stdset=False)],
        ui.layout("QVBoxLayout", items, margins=(8, 8, 8, 8), spacing=4))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">'
            f"<class>menu_assist</class>{root}<resources/><connections/></ui>\n")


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
    "skin.ui": main_window,
    "ControlPanel.ui": control_panel,
    "ScanDisk.ui": scan_disk,
    "FileType.ui": lambda: results_layouts.file_type_page(Ui()),
    "RecoverFile.ui": lambda: results_layouts.recover_file_page(Ui()),
    "DiskList.ui": lambda: placeholder("DiskList", (600, 300)),
    "menu_assist_reg.ui": assist_menu,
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
