"""Layouts and images of the file-type page, the result page and their dialogs' lists.

The type options themselves are not written here: the page makes them at run time from the one
table in the source (ui/results/file_type_options.cpp), so texts, extensions and icons cannot
drift apart. These layouts hold the six lists with their category rows, the hint and the
category buttons; the result page holds the type tree, the file list and the preview box.
"""

CATEGORIES = [
    # list name, category option, label, label text, button, button text, image, colour
    ("FileTypePhoto", "OptPhotoFile", "LblPhotoType", "Photo File Type", "BtnPhoto", "Photo", "photo", "#2F8FD6"),
    ("FileTypeAudio", "OptAudioFile", "LblAudioType", "Audio File Type", "BtnAudio", "Audio", "audio", "#8E5BD2"),
    ("FileTypeVideo", "OptVideoFile", "LblVideoType", "Video File Type", "BtnVideo", "Video", "video", "#D6562F"),
    ("FileTypeOffice", "OptOfficeFile", "LblOfficeType", "Office File Type", "BtnOffice", "Office", "office", "#2E9E6A"),
    ("FileTypeZip", "OptZipFile", "LblZipType", "Archive File Type", "BtnZip", "Archive", "zip", "#C98A1B"),
    ("FileTypeOther", "OptOtherFile", "LblOtherType", "Other File Type", "BtnOther", "Other", "other", "#6B7687"),
]

ROUND = 'stroke-linecap="round" stroke-linejoin="round" fill="none"'


def _sheet(colour, mark):
    """A page with a folded corner in the category's colour and a white mark on it."""
    return (f'<path d="M10 3H30L40 13V45H10Z" fill="{colour}"/>'
            f'<path d="M30 3V13H40" fill="#ffffff" fill-opacity="0.45"/>{mark}')


MARKS = {
    "photo": f'<circle cx="19" cy="22" r="3.5" fill="#fff"/><path d="M13 38L21 29L26 34L30 30L37 38Z" fill="#fff"/>',
    "audio": f'<path d="M21 37V20L33 17V33" stroke="#fff" stroke-width="3" {ROUND}/>'
             f'<circle cx="18.5" cy="37" r="3.5" fill="#fff"/><circle cx="30.5" cy="33" r="3.5" fill="#fff"/>',
    "video": f'<path d="M19 20L32 28L19 36Z" fill="#fff"/>',
    "office": f'<path d="M16 21H34M16 27H34M16 33H28" stroke="#fff" stroke-width="3" {ROUND}/>',
    "zip": f'<path d="M25 5V11M25 15V19M25 23V27" stroke="#fff" stroke-width="3" {ROUND}/>'
           f'<rect x="21" y="29" width="8" height="9" rx="2" fill="#fff"/>',
    "other": f'<circle cx="18" cy="30" r="2.6" fill="#fff"/><circle cx="25" cy="30" r="2.6" fill="#fff"/>'
             f'<circle cx="32" cy="30" r="2.6" fill="#fff"/>',
}

# The category buttons' images, and the default file icon of each category (a type option
# whose own icon the skin does not carry shows its category's).
def images():
    out = {}
    for _, _, _, _, _, _, image, colour in CATEGORIES:
        out[image] = (60, _sheet(colour, MARKS[image]))
    defaults = {"photo_default": "photo", "audio_default": "audio", "video_default": "video",
                "office_default": "office", "archive_default": "zip", "other": "other"}
    for name, kind in defaults.items():
        colour = next(c[7] for c in CATEGORIES if c[6] == kind)
        out["FileIcon/" + name] = (18, _sheet(colour, MARKS[kind]))
    # Check marks of the file list and its check-all header item.
    out["unchecked"] = (17, '<rect x="5" y="5" width="38" height="38" rx="7" fill="#fff" stroke="#8A94A6" stroke-width="4"/>')
    out["checked"] = (17, '<rect x="3" y="3" width="42" height="42" rx="8" fill="#2F6FD6"/>'
                          f'<path d="M13 25L21 33L36 16" stroke="#fff" stroke-width="6" {ROUND}/>')
    out["FileIcon/default"] = (18, _sheet("#8A94A6", ""))
    out["FileIcon/folder"] = (18, '<path d="M4 10H18L22 15H44V40H4Z" fill="#E0A526"/>')
    return out


def file_type_page(ui):
    lists = []
    for list_name, option, label, label_text, *_ in CATEGORIES:
        head = ui.layout("QHBoxLayout", [
            ui.widget("QCheckBox", option, [
                ui.prop("checked", "<bool>true</bool>"),
                ui.prop("role", ui.string("categoryOption"), stdset=False),
                ui.prop("cursor", "<cursorShape>PointingHandCursor</cursorShape>")]),
            ui.label(label, label_text, role="stage"), ui.spacer()], margins=(10, 0, 0, 0), spacing=6)
        # The type options go into this grid, four to a row (made from the table).
        items = ui.widget("QWidget", list_name + "Items", [],
                          ui.layout("QGridLayout", [], margins=(10, 0, 0, 0), spacing=2))
        lists.append(ui.widget("QFrame", list_name, [
            ui.prop("role", ui.string("typeList"), stdset=False)],
            ui.layout("QVBoxLayout", [head, items], margins=(0, 8, 0, 8), spacing=4)))
    column = ui.widget("QWidget", "FileTypeLists", [
        ui.prop("role", ui.string("pageBody"), stdset=False)],
        ui.layout("QVBoxLayout", lists + [ui.spacer(horizontal=False)], margins=(8, 4, 8, 4), spacing=0))
    scroll = ui.widget("QScrollArea", "FileTypeScroll", [
        ui.prop("widgetResizable", "<bool>true</bool>"),
        ui.prop("frameShape", "<enum>QFrame::NoFrame</enum>"),
        ui.prop("horizontalScrollBarPolicy", "<enum>Qt::ScrollBarAlwaysOff</enum>")], column)
    line = ui.widget("QFrame", "FileTypeBorder", [
        ui.prop("minimumSize", ui.size(1, 0)), ui.prop("maximumSize", ui.size(1, 16777215)),
        ui.prop("role", ui.string("borderLine"), stdset=False)])
    buttons = []
    for i, (*_, button, text, image, _colour) in enumerate(CATEGORIES):
        buttons.append(ui.widget("QToolButton", button, [
            ui.prop("text", ui.string(text)),
            ui.prop("icon", f"<iconset><normaloff>:/{image}.png</normaloff>:/{image}.png</iconset>"),
            ui.prop("iconSize", ui.size(48, 48)),
            ui.prop("toolButtonStyle", "<enum>Qt::ToolButtonTextUnderIcon</enum>"),
            ui.prop("minimumSize", ui.size(64, 80)), ui.prop("maximumSize", ui.size(64, 80)),
            ui.prop("role", ui.string("categoryButton"), stdset=False),
            ui.prop("cursor", "<cursorShape>PointingHandCursor</cursorShape>")]))
    grid = ('<layout class="QGridLayout" name="%s"><property name="spacing"><number>10</number></property>'
            % ui.unique("layout"))
    for i, b in enumerate(buttons):
        grid += f'<item row="{i // 3}" column="{i % 3}">{b}</item>'
    grid += "</layout>"
    hint = ui.label("TxtAdvancedScan", "If you only want to recover jpg files, make sure you select "
                    "jpg only. This will greatly improve the searching performance.", role="note",
                    wrap=True, props=[ui.prop("minimumSize", ui.size(0, 60))])
    side = ui.widget("QFrame", "FileTypeSide", [
        ui.prop("minimumSize", ui.size(230, 0)), ui.prop("maximumSize", ui.size(230, 16777215)),
        ui.prop("role", ui.string("sidePanel"), stdset=False)],
        ui.layout("QVBoxLayout", [hint, grid, ui.spacer(horizontal=False)], margins=(16, 16, 16, 16), spacing=16))
    body = ui.layout("QHBoxLayout", [scroll, line, side])
    return page_document(ui, "FileType", body)


def recover_file_page(ui):
    tree = ui.widget("CFileTreeUI", "TypeTree", [
        ui.prop("minimumSize", ui.size(180, 0)), ui.prop("maximumSize", ui.size(180, 16777215))])
    file_list = ui.widget("CListUI", "FileList", [
        ui.prop("multipleitem", ui.string("false"), stdset=False),
        ui.prop("itemcheckimgsize", ui.string("17,17"), stdset=False),
        ui.prop("itemiconimgsize", ui.string("18,18"), stdset=False),
        ui.prop("itemaltbk", ui.string("true"), stdset=False),
        ui.prop("itembkcolor", ui.string("#FFF3F6FA"), stdset=False),
        ui.prop("itemtextpadding", ui.string("4,0,4,0"), stdset=False),
        ui.prop("itemendellipsis", ui.string("true"), stdset=False),
        ui.prop("showvline", ui.string("false"), stdset=False)])
    pages = ui.widget("CPaginationUI", "FilePages", [ui.prop("visible", "<bool>false</bool>")])
    # Shown when a scan's cap on found files cut the list.
    cap_notice = ui.label("CapNotice", "", role="warning", wrap=True,
                          props=[ui.prop("visible", "<bool>false</bool>")])
    middle = ui.layout("QVBoxLayout", [file_list, cap_notice, pages], spacing=4)
    preview = ui.widget("QTextEdit", "PreviewEdit", [
        ui.prop("readOnly", "<bool>true</bool>"),
        ui.prop("minimumSize", ui.size(170, 0)), ui.prop("maximumSize", ui.size(170, 16777215))])
    body = ui.layout("QHBoxLayout", [tree, middle, preview], margins=(8, 8, 8, 8), spacing=8)
    return page_document(ui, "RecoverFile", body)


def page_document(ui, name, body_layout):
    body = ui.widget("QFrame", "Body", [ui.prop("role", ui.string("body"), stdset=False)], body_layout)
    root = ui.widget("QFrame", name, [
        ui.prop("geometry", "<rect><x>0</x><y>0</y><width>1000</width><height>560</height></rect>"),
        ui.prop("minimumSize", ui.size(760, 420)),
        ui.prop("caption", ui.string("0,0,0,0"), stdset=False),
        ui.prop("skinRoot", "<bool>true</bool>", stdset=False)],
        ui.layout("QVBoxLayout", [body]))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0">'
            f"<class>{name}</class>{root}<resources/><connections/></ui>\n")
