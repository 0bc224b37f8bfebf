#pragma once

#include <QTimer>
#include <memory>
#include <vector>

#include "ui/controls/list_control.h"

// The eased wheel scrolling of tree lists: a notch sets a speed, a 50 ms timer scrolls a
// falling share of it.
struct WheelScrollState {
  int32_t speed = 0;  // -100 .. 100; positive scrolls toward the top
  uint32_t totalFrames = 0;
  uint32_t framesLeft = 0;
};

double EaseInOutQuad(double t);

// A list whose rows form a tree: rows of a collapsed node's descendants are hidden, and the
// wheel scrolls with an eased animation.
class CListExUI : public CListUI {
  Q_OBJECT
 public:
  struct Node {
    std::vector<std::unique_ptr<Node>> children;  // in row order
    Node* parent = nullptr;
    int level = -1;       // -1 the root, 0 top rows
    bool expanded = false;
    QString text;         // the row text without markup
    int row = -1;         // the node's row, -1 for the root
    Node* GetLastDescendant();
    bool HasChildren() const { return !children.empty(); }
  };

  explicit CListExUI(QWidget* parent = nullptr);
  ~CListExUI() override;

  Node* GetRoot() { return root_.get(); }
  // A label row and its node under parent (null: the root); null when it cannot be inserted.
  virtual Node* AddNode(const QString& text, Node* parent = nullptr, const QString& rowName = {});
  bool RemoveNode(Node* node);
  virtual void ExpandNode(Node* node, bool expand);
  Node* GetRowNode(int row) const { return static_cast<Node*>(RowNode(row)); }

  // Label rows come only through AddNode; removal takes only rows of the tree's kind.
  int AddChild(ListRowKind kind = ListRowKind::ImageTextElement, quintptr tag = 0) override;
  bool InsertChild(int index, ListRowKind kind = ListRowKind::ImageTextElement, quintptr tag = 0) override;
  bool RemoveChildAt(int index) override;
  void RemoveAllChildren() override;

  const WheelScrollState& GetWheelScrollState() const { return wheel_; }
  // One notch: 0 up, 1 down, any other value keeps the speed but restarts the frames.
  void WheelNotch(int direction);
  // One animation step (the timer's).
  void WheelScrollTimer();

 protected:
  static QString NodeMarkup(const Node& node);
  virtual ListRowKind TreeRowKind() const { return ListRowKind::LabelElement; }
  virtual void RefreshNodeRow(Node& node);
  // Links a new row of the tree's kind for a new node under parent.
  Node* InsertNodeRow(Node* parent, std::unique_ptr<Node> node, quintptr tag);
  void OnRowsRenumbered(int first) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void StopWheel();
  bool IsNodeRowVisible(const Node* node) const;

  std::unique_ptr<Node> root_;
  WheelScrollState wheel_;
  QTimer wheelTimer_;
};

// The source list: its rows are image-text node rows, disk rows with their partition and
// image rows one level below; cell texts carry inline markup.
class CDiskListUI : public CListExUI {
  Q_OBJECT
 public:
  explicit CDiskListUI(QWidget* parent = nullptr);

  // A new image-text node row under parent (null: the root), carrying tag; the caller then
  // fills the row's columns through node->row. Null when it cannot be inserted.
  Node* AddRow(Node* parent, quintptr tag = 0);

 protected:
  ListRowKind TreeRowKind() const override { return ListRowKind::ImageTextNode; }
  void RefreshNodeRow(Node&) override {}
};
