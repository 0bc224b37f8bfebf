/*
 * Keeps a tree of nodes in step with the flat rows of the base list: a node owns its children and
 * stores its row number, and its row points back at it. Descendants follow their parent depth
 * first, so a subtree is found between the first child's row and the last descendant's; inserting
 * and expanding rely on that order. Row numbers are refreshed through OnRowsRenumbered when rows
 * shift. Wheel scrolling is separate: a notch sets the speed and a timer plays it out.
 */
#include "ui/controls/tree_list.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "ui/controls/inline_markup.h"

// Maps 0..1 to 0..1, flat at both ends: 0.25 gives 0.125 and 0.75 gives 0.875. The callers pass
// the share of frames left, so the result falls from 1 toward 0.
double EaseInOutQuad(double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }

CListExUI::Node* CListExUI::Node::GetLastDescendant() {
  Node* node = this;
  while (!node->children.empty()) node = node->children.back().get();
  return node;
}

CListExUI::CListExUI(QWidget* parent) : CListUI(parent), root_(std::make_unique<Node>()) {
  root_->expanded = true;
  wheelTimer_.setInterval(50);
  connect(&wheelTimer_, &QTimer::timeout, this, &CListExUI::WheelScrollTimer);
}

CListExUI::~CListExUI() = default;

// The indent numbers add up to 6 + 18 per level, 42 at level 2. Nodes deeper than level 2 get no
// expand flag. The text is escaped so that it cannot act as markup.
QString CListExUI::NodeMarkup(const Node& node) {
  QString markup = QStringLiteral("<x 6>");
  for (int i = 0; i < node.level; ++i) markup += QStringLiteral("<x 18>");
  if (node.level <= 2)
    markup += node.expanded ? QStringLiteral("<a><i expand_flag.png 2 1></a>") : QStringLiteral("<a><i expand_flag.png 2 0></a>");
  return markup + EscapeMarkup(node.text);
}

void CListExUI::RefreshNodeRow(Node& node) { SetColumnText(node.row, 0, NodeMarkup(node)); }

// The root has no row and counts as visible.
bool CListExUI::IsNodeRowVisible(const Node* node) const { return node->row < 0 || IsRowVisible(node->row); }

CListExUI::Node* CListExUI::InsertNodeRow(Node* parent, std::unique_ptr<Node> node, quintptr tag) {
  if (!parent) parent = root_.get();
  node->level = parent->level + 1;
  // Top rows start expanded, deeper ones collapsed.
  node->expanded = node->level == 0;
  int index = 0;
  // The new row goes below the parent's whole subtree: a parent at row 3 whose last descendant is
  // at row 5 gets its next child at row 6.
  if (parent->HasChildren()) index = parent->GetLastDescendant()->row + 1;
  else if (parent != root_.get()) index = parent->row + 1;
  // The base version is called by name because this class's override refuses label rows. On
  // failure nothing has been linked yet, and the node is freed with its unique_ptr.
  if (!CListUI::InsertChild(index, TreeRowKind(), tag)) return nullptr;
  Node* raw = node.get();
  raw->row = index;
  raw->parent = parent;
  SetRowNode(index, raw);
  if (parent != root_.get() && (!parent->expanded || !IsNodeRowVisible(parent))) SetRowInternVisible(index, false);
  parent->children.push_back(std::move(node));
  return raw;
}

CListExUI::Node* CListExUI::AddNode(const QString& text, Node* parent, const QString& rowName) {
  auto owned = std::make_unique<Node>();
  owned->text = text;
  Node* node = InsertNodeRow(parent, std::move(owned), 0);
  if (!node) return nullptr;
  // The node's address becomes the tag, which is why the row is first inserted with 0.
  SetRowTag(node->row, reinterpret_cast<quintptr>(node));
  if (!rowName.isEmpty()) SetRowName(node->row, rowName);
  RefreshNodeRow(*node);
  return node;
}

// Works from the leaves up, last child first, so a row goes while the node it points at is still
// alive. The pointer passed in is dangling once this returns true.
bool CListExUI::RemoveNode(Node* node) {
  if (!node || node == root_.get() || !node->parent) return false;
  while (node->HasChildren()) RemoveNode(node->children.back().get());
  SelectSingleItem(-1);
  // The list's own removal: the overrides would come back here.
  if (node->row >= 0 && GetRowNode(node->row) == node) CListUI::RemoveChildAt(node->row);
  auto& siblings = node->parent->children;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if (it->get() == node) {
      siblings.erase(it);  // deletes the node
      break;
    }
  }
  return true;
}

void CListExUI::ExpandNode(Node* node, bool expand) {
  if (!node || node == root_.get() || node->expanded == expand) return;
  node->expanded = expand;
  RefreshNodeRow(*node);
  // Under a hidden node only the flag changes; the rows are settled when an ancestor opens.
  if (!IsNodeRowVisible(node) || !node->HasChildren()) return;
  const int first = node->children.front()->row;
  const int last = node->GetLastDescendant()->row;
  // Top-down, so a parent's visibility is settled before its children's.
  for (int row = first; row <= last && IsValidRow(row); ++row) {
    Node* n = GetRowNode(row);
    if (!n || GetRowKind(row) != TreeRowKind()) continue;
    // Collapsing A hides its child B, and then B's child C because B's row is hidden, though B
    // stays expanded. Opening A again therefore shows both.
    SetRowInternVisible(row, n->parent->expanded && IsNodeRowVisible(n->parent));
  }
  doItemsLayout();
}

int CListExUI::AddChild(ListRowKind kind, quintptr tag) {
  return kind == ListRowKind::LabelElement ? -1 : CListUI::AddChild(kind, tag);
}

bool CListExUI::InsertChild(int index, ListRowKind kind, quintptr tag) {
  return kind != ListRowKind::LabelElement && CListUI::InsertChild(index, kind, tag);
}

bool CListExUI::RemoveChildAt(int index) {
  if (!IsValidRow(index) || GetRowKind(index) != TreeRowKind()) return false;
  if (Node* node = GetRowNode(index)) return RemoveNode(node);
  return CListUI::RemoveChildAt(index);
}

// Node pointers obtained earlier, the root's included, are invalid afterwards.
void CListExUI::RemoveAllChildren() {
  // The rows go first; the nodes are then dropped without looking at their rows.
  RemoveAllRows();
  root_ = std::make_unique<Node>();
  root_->expanded = true;
}

void CListExUI::OnRowsRenumbered(int first) {
  for (int row = first; row < GetChildCount(); ++row)
    if (Node* node = GetRowNode(row)) node->row = row;
}

// The new speed builds on what is left of the old one, with a stronger push of 16 against the
// current direction. From rest, a notch up gives speed 10 and 4 * 3 = 12 frames; a second one at
// once gives 20 and 16 frames.
void CListExUI::WheelNotch(int direction) {
  int32_t current = 0;
  if (wheel_.totalFrames != 0)
    current = static_cast<int32_t>(std::trunc(EaseInOutQuad(double(wheel_.framesLeft) / wheel_.totalFrames) * wheel_.speed));
  if (direction == 0) wheel_.speed = current + (wheel_.speed < 0 ? 16 : 10);
  else if (direction == 1) wheel_.speed = current - (wheel_.speed > 0 ? 16 : 10);
  wheel_.speed = qBound(-100, wheel_.speed, 100);
  wheel_.totalFrames = wheel_.framesLeft = 4 * static_cast<uint32_t>(std::sqrt(double(std::abs(wheel_.speed))));
  wheelTimer_.start();
}

void CListExUI::WheelScrollTimer() {
  // This test also protects the division below, as totalFrames is 0 only when framesLeft is.
  if (wheel_.framesLeft == 0) return StopWheel();
  --wheel_.framesLeft;
  // At speed 10 with 12 frames the first step is 9. Truncation reaches 0 with 2 frames left, which
  // ends the run early.
  const int delta = static_cast<int>(std::trunc(EaseInOutQuad(double(wheel_.framesLeft) / wheel_.totalFrames) * wheel_.speed));
  QScrollBar* bar = verticalScrollBar();
  if (delta == 0 || (delta > 0 && bar->value() == 0) || (delta < 0 && bar->value() == bar->maximum()))
    return StopWheel();
  bar->setValue(bar->value() - delta);
}

void CListExUI::StopWheel() {
  wheel_ = {};
  wheelTimer_.stop();
}

void CListExUI::wheelEvent(QWheelEvent* e) {
  const int dy = e->angleDelta().y();
  // Only the sign of the turn counts, not its size; a purely sideways turn passes -1.
  WheelNotch(dy > 0 ? 0 : dy < 0 ? 1 : -1);
  e->accept();
}

CDiskListUI::CDiskListUI(QWidget* parent) : CListExUI(parent) { GetItemInfo()->showHtml = true; }

// The node's text stays empty, and this class's RefreshNodeRow does nothing, so expanding a node
// does not overwrite the columns the caller filled.
CListExUI::Node* CDiskListUI::AddRow(Node* parent, quintptr tag) {
  return InsertNodeRow(parent, std::make_unique<Node>(), tag);
}
