// The workflow designer's core on a diagram of 2,000 nodes and 3,000 links, without a display.
// Each figure is the median over rounds of the real path, measured beside a bare baseline on the
// same data in the same rounds (interleaved):
//   open          BuildShapes from the stored lists      | copying the stored lists
//   route all     every link routed anew                  | reading every link's two end points
//   hit tests     10,000 view hit tests (nodes, links)    | 10,000 scans of the node rectangles
//   snapshot      one undo snapshot of the diagram        | copying the stored lists
//   undo          one undo step                           | copying the stored lists
//   copy 100      100 selected nodes to the clipboard     | packing their records
//   paste 100     those nodes pasted                      | unpacking their records
//   align 2       align two nodes, with its snapshot      | (an edit: goal under 16 ms)
//   delete 1      delete one node, with its snapshot      |
//   paint         one offscreen repaint of a 1280 x 800   | the same image with every node's
//                 view (the control's drawing; built       | rectangle filled and every link's
//                 with the control only)                   | polyline drawn
// The rounds run quiet and again while three other threads spin (under load).
//
//   designer_bench [rounds]        (default 9)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusyThreads.h"
#include "bench/Figures.h"
#include "ocx/designer/core/DesignerTexts.h"
#include "ocx/designer/core/FlowEditController.h"
#ifdef DESIGNER_BENCH_PAINT
#include <QApplication>
#include <QImage>
#include <QPainter>

#include "ocx/designer/FlowPainter.h"
#endif

namespace {

using namespace daskin;
using SteadyClock = std::chrono::steady_clock;

constexpr int kNodes = 2000;
constexpr int kLinks = 3000;
constexpr int kColumns = 50;
constexpr int kHitTests = 10000;
constexpr int kCopied = 100;

class QuietReporter : public CFlowReporter {
public:
    void ShowWarning(const CString&) override {}
    void ReportError(const CBPException&) override {}
};

class MemoryClipboard : public CFlowClipboard {
public:
    BOOL HasNodeFormat() const override { return bytes.empty() ? FALSE : TRUE; }
    BOOL SetNodes(const CFlowDataSource& payload) override {
        bytes = payload.WriteNodesImage(AdapterPasswords::kBlank);
        return TRUE;
    }
    BOOL GetNodes(CFlowDataSource& target) override { return target.ReadNodesImage(bytes); }
    std::vector<BYTE> bytes;
};

// A grid of processing steps, two plain actions each; links to the right neighbour and to the
// node below, a fifth of them hand-shaped.
void MakeDefinition(CNodes& nodes, CLinks& links) {
    for (int i = 0; i < kNodes; ++i) {
        const int x = 40 + (i % kColumns) * 120;
        const int y = 40 + (i / kColumns) * 90;
        tessaron::client::CNode node(2, CString(u"Step") + CString::FromUtf8(std::to_string(i)),
                                     CRect(x, y, x + 40, y + 30));
        node.m_Actions.Add(CAction(u"Approve", 0, 0, 0));
        node.m_Actions.Add(CAction(u"Forward", 0, 0, 0));
        node.m_Actions.Add(CAction(u"Reject", 1, 0, 0));
        nodes.Add(node);
    }
    for (int i = 0; links.GetSize() < kLinks; ++i) {
        const int from = i % kNodes;
        const int to = i < kNodes ? (from + 1) % kNodes : (from + kColumns) % kNodes;
        tessaron::client::CLink link(nodes[from].NODE_NodeName,
                                     i < kNodes ? u"Approve" : u"Forward", nodes[to].NODE_NodeName);
        if (i % 5 == 0) {
            link.LINK_AutoPath = 0;
            link.LINK_Path.Add(PackPoint(20, 0));
            link.LINK_Path.Add(PackPoint(0, 40));
            link.LINK_Path.Add(PackPoint(30, 0));
        }
        links.Add(link);
    }
}

double Ms(SteadyClock::time_point since) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

using tessaron::bench::Median;

struct Figure {
    std::string name;
    std::vector<double> real;
    std::vector<double> base;
};

class Bench {
public:
    Bench() : view(reporter, nullptr) {
        MakeDefinition(nodes, links);
        view.SetClipboard(&clipboard);
    }

    void Round(std::vector<Figure>& figures) {
        CFlowDocument& doc = view.Document();
        std::size_t f = 0;
        auto measure = [&](const char* name, const std::function<void()>& real,
                           const std::function<void()>& base) {
            if (figures.size() <= f) figures.push_back({name, {}, {}});
            auto t = SteadyClock::now();
            if (base) {
                base();
                figures[f].base.push_back(Ms(t));
            }
            t = SteadyClock::now();
            real();
            figures[f].real.push_back(Ms(t));
            ++f;
        };
        auto copyLists = [&] {
            CNodes n = nodes;
            CLinks l = links;
            sink += n.GetSize() + l.GetSize();
        };
        measure(
            "open",
            [&] {
                doc.BuildShapes(nodes, links);
                view.UndoStack().Reset();
            },
            copyLists);
        measure(
            "route all",
            [&] {
                for (int i = 0; i < doc.m_links.GetCount(); ++i) doc.m_links.GetAt(i)->Route();
            },
            [&] {
                for (int i = 0; i < doc.m_links.GetCount(); ++i) {
                    const CFlowLink* l = doc.m_links.GetAt(i);
                    sink += l->m_pSource->GetRect().right + l->m_pTarget->GetRect().left;
                }
            });
#ifdef DESIGNER_BENCH_PAINT
        // The view paints the whole document into a bitmap of its client size.
        auto paint = [&](const std::function<void(QPainter&)>& draw) {
            QImage image(1280, 800, QImage::Format_RGB32);
            image.fill(Qt::white);
            {
                QPainter painter(&image);
                painter.setFont(DiagramFont());
                painter.translate(-400, -300);
                draw(painter);
            }
            sink += image.pixel(640, 400);
        };
        measure(
            "paint (offscreen)",
            [&] {
                const QRect visible(400, 300, 1280, 800);
                paint([&](QPainter& p) { DrawDocument(p, doc, view.GetSelection(), &visible); });
            },
            [&] {
                paint([&](QPainter& p) {
                    for (int i = 0; i < doc.m_nodes.GetCount(); ++i)
                        p.fillRect(ToQRect(doc.m_nodes.GetAt(i)->GetRect()), Qt::gray);
                    for (int i = 0; i < doc.m_links.GetCount(); ++i) {
                        const CFlowLink* l = doc.m_links.GetAt(i);
                        QPolygon line;
                        for (int k = 0; k < l->GetPointCount(); ++k)
                            line << QPoint(l->GetPoint(k).x, l->GetPoint(k).y);
                        p.drawPolyline(line);
                    }
                });
            });
#endif
        measure(
            "10,000 hit tests",
            [&] {
                for (int k = 0; k < kHitTests; ++k) {
                    const CPoint p = Probe(k);
                    for (int i = 0; i < doc.m_nodes.GetCount(); ++i)
                        if (doc.m_nodes.GetAt(i)->HitTest(p.x, p.y) != HitNone) {
                            ++sink;
                            break;
                        }
                    for (int i = 0; i < doc.m_links.GetCount(); ++i)
                        if (doc.m_links.GetAt(i)->HitTest(p) != LinkHitNone) {
                            ++sink;
                            break;
                        }
                }
            },
            [&] {
                for (int k = 0; k < kHitTests; ++k) {
                    const CPoint p = Probe(k);
                    for (int i = 0; i < doc.m_nodes.GetCount(); ++i)
                        if (doc.m_nodes.GetAt(i)->GetBoundsRect().PtInRect(p)) {
                            ++sink;
                            break;
                        }
                }
            });
        measure(
            "snapshot", [&] { view.PushSnapshot(text::kUndoMoveLink); }, copyLists);
        measure(
            "undo", [&] { view.RunCommand(cmd::kUndo); }, copyLists);
        view.ClearSelection();
        for (int i = 0; i < kCopied; ++i)
            view.SelectNode(doc.m_nodes.GetAt(doc.m_nodes.GetCount() - 1));
        CPackage packed;
        measure(
            "copy 100", [&] { view.RunCommand(cmd::kCopy); },
            [&] {
                packed = CPackage(0);
                for (const CFlowNode* n : view.GetSelection().nodes)
                    packed.m_Blocks.AddBPItem(n->m_node);
                sink += static_cast<long long>(packed.AllocGlobal().size());
            });
        measure(
            "paste 100", [&] { view.RunCommand(cmd::kPaste); },
            [&] {
                const CPackage back(packed.AllocGlobal());
                for (int i = 0; i < back.m_Blocks.GetSize(); ++i) {
                    tessaron::client::CNode n;
                    n.LoadFromBlock(back.m_Blocks[i]);
                    sink += n.NODE_NodeType;
                }
            });
        view.ClearSelection();
        view.SelectNode(doc.m_nodes.GetAt(500));
        view.SelectNode(doc.m_nodes.GetAt(900));
        measure(
            "align 2 (edit)", [&] { view.RunCommand(cmd::kAlignLeft); }, nullptr);
        view.ClearSelection();
        view.SelectNode(doc.m_nodes.GetAt(1000));
        measure(
            "delete 1 (edit)", [&] { view.RunCommand(cmd::kDelete); }, nullptr);
    }

    long long sink = 0;

private:
    static CPoint Probe(int k) {
        // Points over the whole grid: on bodies, ports, links and empty space.
        return CPoint(30 + (k * 37) % (kColumns * 120), 30 + (k * 53) % ((kNodes / kColumns) * 90));
    }

    QuietReporter reporter;
    MemoryClipboard clipboard;
    CNodes nodes;
    CLinks links;
    FlowEditController view;
};

void Run(const char* title, int rounds) {
    Bench bench;
    std::vector<Figure> figures;
    for (int r = 0; r < rounds; ++r) bench.Round(figures);
    std::printf("%s (median of %d rounds, ms)\n", title, rounds);
    std::printf("  %-20s %10s %10s\n", "", "designer", "baseline");
    for (const Figure& f : figures) {
        if (f.base.empty())
            std::printf("  %-20s %10.3f %10s\n", f.name.c_str(), Median(f.real), "-");
        else
            std::printf("  %-20s %10.3f %10.3f\n", f.name.c_str(), Median(f.real), Median(f.base));
    }
    std::printf("  (checksum %lld)\n", bench.sink % 1000);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
#ifdef DESIGNER_BENCH_PAINT
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
#endif
    Run("quiet", rounds);
    {
        // Three spinning threads at most: the machine is shared.
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        const tessaron::bench::BusyThreads load(static_cast<int>(std::min(cores - 1, 3u)));
        Run("under load", rounds);
    }
    return 0;
}
