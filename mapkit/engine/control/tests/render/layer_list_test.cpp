// The layer list and draw list built from layer tags, the operations on
// layers by handle and name, the view's switches and the engine data
// message: the real ground, heat-map and SDK heat-map layers and the real
// traffic layer (its calls recorded) beside placeholder layers under the
// five other layer libraries.
#include <map>
#include <set>
#include <sstream>

#include "mapkit/engine/control/GroundLayer.h"
#include "mapkit/engine/control/HeatmapLayer.h"
#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/control/SDKHeatMapLayer.h"
#include "mapkit/engine/control/tests/heatmap_support.h"
#include "mapkit/engine/traffic/TrafficLayer.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"

namespace mapframe_test {
namespace {

using mapframe::RecordingFacade;

// The draw calls of all placeholders, across controls, as "tag:pass" in the order they came. It
// lives as long as the process, so SetUp empties it for each test and Frame() before each tick.
std::vector<std::string>& DrawLog() {
  static std::vector<std::string> log;
  return log;
}
// The placeholders alive now. Frame() uses it to tell which draw elements write to the draw log,
// and the removal test to see that a layer was really deleted. The real layers never enter it.
std::set<const void*>& Living() {
  static std::set<const void*> living;
  return living;
}

// Narrows each unit to a char, which keeps the ASCII tags, floors and paths used here and would
// mangle anything else.
std::string Str(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
  return out;
}

// Records what the control calls on it; logs "tag:pass" when drawn.
template <class Base>
class Placeholder : public Base {
 public:
  // The cast fixes which address is kept. The draw list hands out CBaseLayer pointers, and with
  // several bases the address of the whole object could differ from that of its CBaseLayer part.
  Placeholder() { Living().insert(static_cast<CBaseLayer*>(this)); }
  ~Placeholder() override { Living().erase(static_cast<CBaseLayer*>(this)); }
  // Answers to any interface name and gives the caller one reference, so the create functions need
  // no name per placeholder.
  VRESULT QueryInterface(const CVString&, IVInterface** out) override {
    *out = this;
    AddRef();
    return VI_S_OK;
  }
  int AddRef() override { return ++this->m_nRefCount; }
  // The count is copied to a local first because no member may be read once the object has deleted
  // itself.
  int Release() override {
    const int n = --this->m_nRefCount;
    if (n == 0) delete this;
    return n;
  }
  // The text has the same form as the entries Frame() builds from the draw list, since the two are
  // compared as strings.
  int Draw(const CMapStatus&, int pass) override {
    DrawLog().push_back(Str(this->GetName()) + ":" + std::to_string(pass));
    return 0;
  }
  int Update(const CMapStatus&) override { return 0; }
  void LayerCommand(int a, int b, int c) override { Record("LayerCommand", a, b, c); }
  // Recorded without its arguments, under a name of its own, so a test can tell this plain call
  // from the indoor POI layer's Pick.
  int HitTest(CVBundle*, const CVPoint&, int) override {
    Record("HitTest");
    return 0;
  }
  void ClearData() override { Record("ClearData"); }
  // The base class still stores the mode, so the getters keep working; only the fact of the call
  // is added.
  void SetStyleMode(int mode) override {
    Base::SetStyleMode(mode);
    Record("SetStyleMode", mode);
  }
  void SetLayerStyle(int style) override {
    Base::SetLayerStyle(style);
    Record("SetLayerStyle", style);
  }

  // -9999 stands for "no argument" and is left out of the text: Record("SetSatellite", 1, 3) gives
  // "SetSatellite 1 3" and Record("ClearData") gives "ClearData".
  void Record(const std::string& what, int a = -9999, int b = -9999, int c = -9999) {
    std::string s = what;
    for (int v : {a, b, c})
      if (v != -9999) s += " " + std::to_string(v);
    calls.push_back(s);
  }
  // Hands over the calls since the last Take and leaves the list empty. Tests also call it for its
  // emptying alone, before the step they want to look at.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
};

// The buildings switch is kept as a value instead of a recorded call, so the control's getter can
// be checked by reading it back.
class BaseMap : public Placeholder<IVBasemaplayerInterface> {
 public:
  void SetBuildingsShown(int v) override { buildings = v; }
  int GetBuildingsShown() override { return buildings; }
  void SetSatellite(int show, int value) override { Record("SetSatellite", show, value); }
  int buildings = 0;
};
// The real traffic layer, the control's calls on it recorded.
class Traffic : public CTrafficLayer {
 public:
  // Forwarded to the real layer after recording, so the layer really drops its data and the test
  // still sees the order of calls.
  void ClearData() override {
    calls.push_back("ClearData");
    CTrafficLayer::ClearData();
  }
  // Recorded after the real call has returned: a ClearData made from inside it would stand before
  // it in the list.
  void SetStyleMode(int mode) override {
    CTrafficLayer::SetStyleMode(mode);
    calls.push_back("SetStyleMode " + std::to_string(mode));
  }
  // Recorded before the real call, so anything the layer calls on itself while loading would
  // follow it. The test expects the control's own ClearData in front.
  int ShowHistoryTraffic(int w, int h) override {
    calls.push_back("ShowHistoryTraffic " + std::to_string(w) + " " + std::to_string(h));
    return CTrafficLayer::ShowHistoryTraffic(w, h);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
};
// Its answers 7, 8 and 9 are neither 0 nor 1, so a test sees whether the control passes the
// layer's own answer on or makes one up.
class Indoor : public Placeholder<IVBasemapIndoorLayerInterface> {
 public:
  int SwitchFloor(const CVString& floor, const CVString& b) override {
    calls.push_back("SwitchFloor " + Str(floor) + " " + Str(b));
    return switchAnswer;
  }
  int GetFocusedInfo(CVBundle*) override { return 7; }
  int HasFocusBuilding() override { return 8; }
  // Answers 9 for x = 5 alone, which shows that the point itself reached the layer.
  int IsPointInFocusBuilding(const CVPoint& p) override { return p.x == 5 ? 9 : 0; }
  int switchAnswer = 1;
};
// Its Pick writes a one-item "dataset" whose "ty" is 99, a value the test can recognise in the
// control's result as coming from here.
class IndoorPoi : public Placeholder<IVBasemapPoiIndoorLayerInterface> {
 public:
  int Pick(CVBundle& out, const double[2], int radius) override {
    Record("Pick", radius);
    if (!pickAnswer) return 0;
    CVBundle item;
    item.SetInt(CVString("dis"), 0);
    item.SetInt(CVString("ty"), 99);
    _zenmo_vi::CVArray<CVBundle> items;
    items.Add(item);
    out.SetBundleArray(CVString("dataset"), items);
    return 1;
  }
  int UpdateLabels(const CMapStatus&, CLabelGrid*, int) override { return 0; }
  void CommitLabels() override {}
  int pickAnswer = 1;
};
// Keeps the label sources as the control hands them over, so a test can compare their source layer
// and member functions.
class Poi : public Placeholder<IVBasemapPoilayerInterface> {
 public:
  void SetSatelliteMode(int on) override { Record("SetSatelliteMode", on); }
  void AddExtElement(const PoiMarkExtElement& e) override { sources.push_back(e); }
  // Takes out the first entry of that source and returns at once, because the erase shifts the
  // entries the loop would visit next.
  void RemoveExtElement(CBaseLayer* source) override {
    Record("RemoveExtElement");
    for (size_t i = 0; i < sources.size(); ++i)
      if (sources[i].pSource == source) {
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }
  std::vector<PoiMarkExtElement> sources;
};
// Each call has its own answer, 21, 22 or 23, so a mix-up of the three in the control would show.
// Configure also keeps the cache root it was given, or "" when the key is absent.
class SdkTile : public Placeholder<IVSDKTilelayerInterface> {
 public:
  int Configure(const CVBundle& b) override {
    const CVString* root = b.GetString(CVString("tmpdataroot"));
    configuredRoot = root ? Str(*root) : "";
    return 21;
  }
  int SetRange(const CVBundle&) override { return 22; }
  int ClearCache() override { return 23; }
  std::string configuredRoot;
};
// A layer no control lists.
class Loose : public Placeholder<CBaseLayer> {};

// The object is handed out through its own QueryInterface, which takes the reference the caller
// then owns.
template <class T>
VRESULT Make(const CVString&, IVInterface** out) {
  auto* layer = new T;
  return layer->QueryInterface(CVString(), out);
}

// Asked for by the control with the interface name the real layer answers.
VRESULT MakeTraffic(const CVString& name, IVInterface** out) {
  auto* layer = new Traffic;
  const VRESULT r = layer->QueryInterface(name, out);
  // On a refused name the layer has given out no reference, so nobody else would free it.
  if (r != VI_S_OK) delete layer;
  return r;
}

// Maps a layer tag to the library name and the create function registered for it. The tags
// "heatmap", "tile" and "ground" are not here, so those layers are the real ones.
const std::map<std::string, std::pair<const char*, ComCreateFunc>>& Libraries() {
  static const std::map<std::string, std::pair<const char*, ComCreateFunc>> libs = {
      {"map", {"zenmo_map_vbaselayer_0", Make<BaseMap>}},
      {"mappoi", {"zenmo_map_vbasepoilayer_0", Make<Poi>}},
      {"its", {"zenmo_map_vtrafficlayer_0", MakeTraffic}},
      {"indoor", {"zenmo_map_vbaseindoorlayer_0", Make<Indoor>}},
      {"poiindoormarklayer", {"zenmo_map_vbaseindoorpoilayer_0", Make<IndoorPoi>}},
      {"sdktile", {"zenmo_map_vsdktilelayer_0", Make<SdkTile>}},
  };
  return libs;
}

// Fixture for the layer list. SetUp registers the placeholder libraries before any layer is added;
// Add and AddAll then make layers through the control. Frame checks the drawn order against the
// draw list, FillHeat gives the heat map something to lose, and Unmark with Marked bracket a step
// to show which layers it marked for update.
class LayerListTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    DrawLog().clear();
    for (const auto& [tag, lib] : Libraries()) {
      // The tag named by a derived fixture is skipped, which leaves its library name free for that
      // fixture's own registration.
      if (tag != m_uncreatable) {
        ASSERT_EQ(CVComRegistry::Register(CVString(lib.first), lib.second), VI_S_OK);
      }
    }
    // Two heat-map tiles of status 1: cached, never drawn.
    const CZVDBID a = heatmap_support::HeatTile(0, 0), b = heatmap_support::HeatTile(1, 0);
    // The view consists of exactly these two tiles and each has an answer, which is why a filled
    // cache holds 2.
    heatFacade.SetView({a, b});
    for (const CZVDBID& id : {a, b}) heatFacade.Answer(id, heatmap_support::HeatEntity(id, 1, 0, 0, 0, 0, 0));
  }
  void TearDown() override {
    // The handler is static, while the ones set by tests refer to locals of the test body. It is
    // dropped first, so nothing in the rest of the teardown can reach them.
    RecordingFacade::SetCommandHandler(nullptr);
    MapFrameTest::TearDown();
  }

  // Without a control the fixture's own is used. The result is null both when the control refuses
  // the tag and when the layer made is not a T.
  template <class T = CBaseLayer>
  T* Add(const char* tag, CVMapControl* c = nullptr, int flags = 0, int interval = 0) {
    CBaseLayer* layer = (c ? c : control)->AddLayer(nullptr, flags, interval, CVString(tag));
    return layer ? dynamic_cast<T*>(layer) : nullptr;
  }
  // The view's six layers with its flags, then the overlay kinds.
  void AddAll(CVMapControl* c = nullptr) {
    // The order of these calls is the order of the layer list, not of drawing: "its" is added
    // second and drawn after the ground and heat-map layers. Index checks and the mark strings of
    // the tests depend on it.
    base = Add<BaseMap>("map", c, 6, 500);
    traffic = Add<Traffic>("its", c, 10, 180000);
    poi = Add<Poi>("mappoi", c, 4, 100);
    indoor = Add<Indoor>("indoor", c, 6, 500);
    indoorPoi = Add<IndoorPoi>("poiindoormarklayer", c, 0, 100);
    heat = Add<CHeatmapLayer>("heatmap", c, 10, 180000);
    sdkHeat = Add<CSDKHeatMapLayer>("tile", c);
    ground = Add<CGroundLayer>("ground", c);
    sdkTile = Add<SdkTile>("sdktile", c);
  }
  // Draws a frame and gives the draw list as "tag:pass", once the frame is
  // seen to have drawn the placeholders in the list's order.
  std::string Frame() {
    // Drops what earlier frames logged, so the comparison below covers this one tick.
    DrawLog().clear();
    driver->SetDrawFlag(true);
    driver->Tick();
    std::string out;
    std::vector<std::string> placeholders;
    for (const auto& [layer, pass] : control->GetDrawList()) {
      const std::string e = Str(layer->GetName()) + ":" + std::to_string(pass);
      out += (out.empty() ? "" : " ") + e;
      // Real layers draw without logging and are left out: for "map:0 its:0 mappoi:1" the log must
      // be "map:0", "mappoi:1".
      if (Living().count(layer)) placeholders.push_back(e);
    }
    EXPECT_EQ(DrawLog(), placeholders);
    return out;
  }
  // Two tiles into the heat-map layer's cache at level 15; then the view
  // rests at level 10, where its data passes leave it alone. The layer is
  // left hidden unless keepShown.
  void FillHeat(bool keepShown = false) {
    // The cache must be empty on entry, or the wait and the final count would prove nothing. A
    // failed assertion here only leaves this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(heat->GetCacheSize(), 0);
    // Set while the layer is still hidden: no data pass has seen it yet.
    if (heat->GetDataEngine() != &heatFacade) {
      ASSERT_EQ(heat->IsShown(), 0);
      heat->SetDataEngine(&heatFacade);
    }
    // A baseline, as the facade's counter runs on over several fills. The wait below ends at two
    // more calls, one for each tile.
    const int calls = heatFacade.EntityCalls();
    control->ShowLayer(heat, 1);
    control->UpdateLayer(heat);
    Show(15, 0, 0, 1000, 1000);
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          // Steps the frame loops of all the fixture's controls, since some tests have a second
          // one.
          FrameDriver::Step(Drivers(), 16);
          return heatFacade.EntityCalls() >= calls + 2;
        },
        60000));
    Show(10, 0, 0, 1000, 1000);
    // Work still under way from level 15 must end before the count is checked, or it could change
    // the cache during the step a test wants to observe.
    ASSERT_TRUE(FrameDriver::Settle());
    // Hiding keeps the cached tiles, as the count after it shows.
    if (!keepShown) control->ShowLayer(heat, 0);
    ASSERT_EQ(heat->GetCacheSize(), 2);
  }
  // Null entries are skipped, so a list may name a layer the test did not make.
  static void Unmark(std::initializer_list<CBaseLayer*> layers) {
    for (CBaseLayer* l : layers)
      if (l) l->SetUpdateState(0);
  }
  // One digit per layer in the order given, "1" for a layer marked for update. Marked({heat,
  // sdkHeat}) gives "10" when only the heat map is marked; a null entry gives "0".
  static std::string Marked(std::initializer_list<CBaseLayer*> layers) {
    std::string s;
    for (CBaseLayer* l : layers) s += l && l->GetUpdateState() == 1 ? "1" : "0";
    return s;
  }

  // Read in SetUp, so a derived fixture must set it in its constructor.
  std::string m_uncreatable;
  // Plain pointers to layers the control holds. After RemoveLayer such a pointer may be stale and
  // serves only as an address to compare or look up.
  BaseMap* base = nullptr;
  Traffic* traffic = nullptr;
  Poi* poi = nullptr;
  Indoor* indoor = nullptr;
  IndoorPoi* indoorPoi = nullptr;
  CHeatmapLayer* heat = nullptr;
  CSDKHeatMapLayer* sdkHeat = nullptr;
  CGroundLayer* ground = nullptr;
  SdkTile* sdkTile = nullptr;
  // The heat-map layer is given its address, so it is a member that lives through the test body
  // and TearDown rather than a local of FillHeat.
  heatmap_support::ScriptedFacade heatFacade;
};

// Adds all nine layers and checks where each tag lands in the draw list, then what each was given.
// The POI layer has two elements, pass 1 and pass 2; the others have one.
TEST_F(LayerListTest, TagsMakeTheirLayersInTheDrawOrder) {
  AddAll();
  ASSERT_TRUE(base && traffic && poi && indoor && indoorPoi && heat && sdkHeat && ground && sdkTile);
  EXPECT_EQ(Frame(), "map:0 indoor:0 sdktile:0 ground:0 tile:0 heatmap:0 its:0 mappoi:1 mappoi:2 poiindoormarklayer:1");
  EXPECT_EQ(control->GetLayerIndex(base), 0);
  // The position in the layer list, not in the draw list: sdktile is drawn third but was added
  // ninth.
  EXPECT_EQ(control->GetLayerIndex(sdkTile), 8);
  EXPECT_EQ(control->GetLayerIndexByName(CVString("mappoi")), 2);
  EXPECT_EQ(control->FindLayerByName(CVString("ground")), ground);
  // An unknown name gives the all-layers handle, not null. Passed on to UpdateLayer or ClearLayer,
  // it would address every layer those calls cover.
  EXPECT_EQ(control->FindLayerByName(CVString("bus")), AllLayers());
  EXPECT_EQ(control->GetLayerIndexByName(CVString("bus")), -1);

  // Shown, pick flags, update flags, style engines and wiring per tag.
  struct Row {
    CBaseLayer* layer;
    int shown, pick, flags, interval;
    bool indoorStyle;
  };
  const Row rows[] = {{base, 1, 0, 6, 500, false},        {traffic, 0, 0, 10, 180000, false},
                      {poi, 1, 1, 4, 100, false},         {indoor, 1, 0, 6, 500, true},
                      {indoorPoi, 1, 1, 0, 100, true},    {heat, 0, 0, 10, 180000, false},
                      {sdkHeat, 0, 0, 0, 0, false},       {ground, 0, 0, 0, 0, false},
                      {sdkTile, 1, 0, 0, 0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(Str(r.layer->GetName()));
    EXPECT_EQ(r.layer->IsShown(), r.shown);
    EXPECT_EQ(r.layer->GetPickable(), r.pick);
    EXPECT_EQ(r.layer->GetUpdateFlags(), r.flags);
    EXPECT_EQ(r.layer->GetInterval(), r.interval);
    EXPECT_EQ(r.layer->GetStyleEngine(),
              r.indoorStyle ? CVMapControl::GetIndoorStyleEngine() : CVMapControl::GetBaseStyleEngine());
    EXPECT_EQ(r.layer->GetDataEngine(), CVMapControl::GetDataEngine());
    EXPECT_EQ(r.layer->GetGLContext(), control->GetGLContext());
    EXPECT_EQ(r.layer->GetMapControl(), static_cast<IVMapbaseInterface*>(control));
  }
  // If both engines were the same object, the style checks in the loop above could not tell the
  // two kinds of layer apart.
  ASSERT_NE(CVMapControl::GetIndoorStyleEngine(), CVMapControl::GetBaseStyleEngine());
  // The indoor POI layer became the POI layer's label source.
  ASSERT_EQ(poi->sources.size(), 1u);
  EXPECT_EQ(poi->sources[0].pSource, indoorPoi);
  EXPECT_EQ(poi->sources[0].pUpdate, &IVBasemapPoiIndoorLayerInterface::UpdateLabels);
  EXPECT_EQ(poi->sources[0].pCommit, &IVBasemapPoiIndoorLayerInterface::CommitLabels);
}

// A layer's place depends on which layers are already in the draw list, so each case adds a few
// tags in a chosen order, checks the result and removes them again.
TEST_F(LayerListTest, PlacementWithoutTheAnchorsAndRefusedTags) {
  struct Case {
    std::vector<const char*> tags;
    std::string frame;
  };
  // "heatmap" comes before "its" whichever is added first, and "indoor" goes straight after "map"
  // even when sdktile was there. "ground" added to an empty list stays in front of a later "map".
  // A second "tile" goes next to the first, below the heat map.
  const Case cases[] = {
      {{"heatmap", "its"}, "heatmap:0 its:0"},
      {{"its", "heatmap"}, "heatmap:0 its:0"},
      {{"map", "sdktile", "indoor"}, "map:0 indoor:0 sdktile:0"},
      {{"ground", "map", "indoor"}, "ground:0 map:0 indoor:0"},
      {{"tile", "heatmap", "tile"}, "tile:0 tile:0 heatmap:0"},
  };
  for (const Case& c : cases) {
    std::vector<CBaseLayer*> made;
    for (const char* t : c.tags) made.push_back(Add(t));
    EXPECT_EQ(Frame(), c.frame);
    // The next case needs an empty list; the frame after it proves that no draw element was left
    // behind.
    for (CBaseLayer* l : made) control->RemoveLayer(l);
    EXPECT_EQ(Frame(), "");
  }
  // One layer is in the list, so a refused tag that still added or removed something would change
  // the frame checked below.
  Add("map");
  for (const char* t : {"itsevent", "bus", ""}) {
    EXPECT_EQ(control->AddLayer(nullptr, 0, 0, CVString(t)), nullptr) << t;
  }
  EXPECT_EQ(Frame(), "map:0");
  EXPECT_EQ(control->GetLayerIndexByName(CVString("itsevent")), -1);
}

// Reports failure with a null result, as a library would that has no layer to give.
VRESULT FailToCreate(const CVString&, IVInterface** out) {
  *out = nullptr;
  return VI_E_NOTIMPL;
}

class UncreatableLayerTest : public LayerListTest {
 protected:
  // A tag whose layer library cannot make its layer (registered first, so
  // the control's own create function is not).
  UncreatableLayerTest() { m_uncreatable = "sdktile"; }
  void SetUp() override {
    LayerListTest::SetUp();
    // The base SetUp has left this library out, so the failing function is the first one
    // registered under the name.
    ASSERT_EQ(CVComRegistry::Register(CVString("zenmo_map_vsdktilelayer_0"), FailToCreate), VI_S_OK);
  }
};

// Add alone gives null for a layer of the wrong type too, so the draw list and the name lookup are
// checked as well: a failed creation must leave no trace in either.
TEST_F(UncreatableLayerTest, ALibraryThatCannotCreateGivesNull) {
  Add("map");
  EXPECT_EQ(Add("sdktile"), nullptr);
  EXPECT_EQ(Frame(), "map:0");
  EXPECT_EQ(control->GetLayerIndexByName(CVString("sdktile")), -1);
}

// One long sequence on one set of layers. Visibility, cached tiles and removals carry over from
// step to step, so an inserted step can change the mark strings expected after it.
TEST_F(LayerListTest, OperationsByHandle) {
  // ShowLayer(4) on an empty list does nothing.
  driver->Take();
  control->ShowLayer(reinterpret_cast<CBaseLayer*>(4), 1);
  EXPECT_EQ(control->IsLayerShown(reinterpret_cast<CBaseLayer*>(4)), 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Count(driver->Take(), 39), 0);
  AddAll();
  Frame();
  driver->Take();

  // SwapLayerOrder moves only the POI layer's first element.
  EXPECT_EQ(control->SwapLayerOrder(poi, base), 1);
  EXPECT_EQ(Frame(), "mappoi:1 indoor:0 sdktile:0 ground:0 tile:0 heatmap:0 its:0 map:0 mappoi:2 poiindoormarklayer:1");
  // The same swap again restores the order, which the frame expected after the removals relies on.
  EXPECT_EQ(control->SwapLayerOrder(poi, base), 1);
  // A layer the control never listed. The test holds its only reference and releases it at the
  // end; until then it shows that operations on unlisted handles have no effect.
  auto* stranger = new Loose;
  stranger->AddRef();
  EXPECT_EQ(control->SwapLayerOrder(poi, stranger), 0);
  EXPECT_EQ(control->SwapLayerOrder(poi, poi), 0);

  // ShowLayer marks when showing and asks for frames; 4 is the POI layer.
  control->ShowLayer(reinterpret_cast<CBaseLayer*>(4), 0);
  EXPECT_EQ(poi->IsShown(), 0);
  Unmark({traffic});
  control->ShowLayer(traffic, 1);
  EXPECT_EQ(traffic->IsShown(), 1);
  EXPECT_EQ(Marked({traffic}), "1");
  // The frame request passes through the main queue, so the queue is run before the result is
  // read.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(control->GetLoopRequested(), 1);
  control->ShowLayer(stranger, 0);
  // Its own flag is still 1, as ShowLayer ignored it. The control nevertheless reports 0 for any
  // handle it does not list.
  EXPECT_EQ(stranger->IsShown(), 1);
  EXPECT_EQ(control->IsLayerShown(stranger), 0);

  // UpdateLayer(-1) marks shown layers only; UpdateBuiltInLayers the named.
  control->ShowLayer(traffic, 0);
  std::initializer_list<CBaseLayer*> all = {base, traffic, poi, indoor, indoorPoi, heat, sdkHeat, ground, sdkTile};
  Unmark(all);
  control->UpdateLayer(AllLayers());
  // The ground layer stays hidden until the view adds an item.
  EXPECT_EQ(Marked(all), "100110001");
  Unmark(all);
  control->UpdateLayer(heat);
  control->UpdateLayer(stranger);
  // Two reasons for no mark: the heat map is listed but hidden, and the stranger is shown but not
  // listed.
  EXPECT_EQ(Marked(all), "000000000");
  control->ShowLayer(reinterpret_cast<CBaseLayer*>(4), 1);
  Unmark(all);
  control->UpdateBuiltInLayers();
  // Only the map and POI layers. The indoor layers and sdktile are shown as well, yet this call
  // does not mark them.
  EXPECT_EQ(Marked(all), "101000000");

  // ClearLayer(-1) clears the named layers; one handle only when listed.
  ASSERT_NO_FATAL_FAILURE(FillHeat());
  // Empties the recorded calls, so that the single "ClearData" expected of each layer below can
  // only come from ClearLayer.
  base->Take(), traffic->Take(), poi->Take(), indoor->Take(), indoorPoi->Take(), sdkTile->Take();
  Unmark(all);
  control->ClearLayer(AllLayers());
  for (auto* calls : {&base->calls, &traffic->calls, &poi->calls, &indoor->calls, &indoorPoi->calls})
    EXPECT_EQ(*calls, std::vector<std::string>{"ClearData"});
  EXPECT_EQ(heat->GetCacheSize(), 0);
  // The heat map's clearing forces its next pass; the SDK heat map's
  // clearing would do the same, and it is not one of the named layers.
  EXPECT_EQ(Marked({heat, sdkHeat}), "10");
  // sdktile is not among the layers the all-layers form clears; its own handle is needed, as the
  // next call shows.
  EXPECT_TRUE(sdkTile->Take().empty());
  control->ClearLayer(sdkTile);
  EXPECT_EQ(sdkTile->Take(), std::vector<std::string>{"ClearData"});
  control->ClearLayer(stranger);
  EXPECT_TRUE(stranger->Take().empty());

  // Commands, policy, style and pick flags reach listed layers only.
  sdkTile->Take();
  control->SendLayerCommand(sdkTile, 1, 2, 3);
  control->SendLayerCommand(stranger, 1, 2, 3);
  EXPECT_EQ(sdkTile->Take(), std::vector<std::string>{"LayerCommand 1 2 3"});
  EXPECT_TRUE(stranger->Take().empty());
  control->SetLayerUpdatePolicy(ground, 8, 900);
  EXPECT_EQ(ground->GetUpdateFlags(), 8);
  EXPECT_EQ(ground->GetInterval(), 900);
  Unmark({sdkTile});
  EXPECT_EQ(control->SetLayerStyle(sdkTile, 3), 1);
  // A style change also clears the layer's data, after the style is set, and marks the layer.
  EXPECT_EQ(sdkTile->Take(), (std::vector<std::string>{"SetLayerStyle 3", "ClearData"}));
  EXPECT_EQ(Marked({sdkTile}), "1");
  EXPECT_EQ(control->SetLayerStyle(stranger, 3), 0);
  control->SetLayerPickable(ground, 1);
  control->SetLayerPickable(stranger, 1);
  EXPECT_EQ(ground->GetPickable(), 1);
  EXPECT_EQ(stranger->GetPickable(), 0);

  // ResetLayerData clears base, heat map and sdktile and marks everything.
  ASSERT_NO_FATAL_FAILURE(FillHeat());
  base->Take(), sdkTile->Take();
  Unmark(all);
  control->ResetLayerData();
  EXPECT_EQ(base->Take(), std::vector<std::string>{"ClearData"});
  EXPECT_EQ(heat->GetCacheSize(), 0);
  EXPECT_EQ(sdkTile->Take(), std::vector<std::string>{"ClearData"});
  // Hidden layers are marked too, unlike with UpdateLayer for all layers.
  EXPECT_EQ(Marked(all), "111111111");

  // RemoveLayer: position, -1 for an unlisted handle whose elements go
  // anyway, RemoveExtElement per element, named member cleared.
  poi->Take();
  // The answer is the position the layer had in the list: the indoor POI layer was the fifth
  // added.
  EXPECT_EQ(control->RemoveLayer(indoorPoi), 4);
  EXPECT_EQ(poi->Take(), std::vector<std::string>{"RemoveExtElement"});
  EXPECT_TRUE(poi->sources.empty());
  // The control held the last reference, so the removal deleted the object. From here on the
  // pointer is used as an address only.
  EXPECT_EQ(Living().count(indoorPoi), 0u);
  EXPECT_EQ(control->GetLayerIndex(indoorPoi), -1);
  EXPECT_EQ(control->RemoveLayer(base), 0);
  // The layer may be gone by now; the control has only the address to search for, does not find it
  // and answers -1.
  EXPECT_EQ(control->RemoveLayer(base), -1);
  EXPECT_EQ(Frame(), "indoor:0 sdktile:0 ground:0 tile:0 heatmap:0 its:0 mappoi:1 mappoi:2");
  // Later switches, frames, taps and engine messages do not touch them.
  control->ShowSatelliteMap(1, 0);
  control->ShowBuildings(1);
  EXPECT_EQ(control->GetBuildingsShown(), 0);
  control->ShowIndoorMap(1);
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, kEngineMapData, 1, nullptr);
  // Posted messages are delivered when the queue is run below. By then the map and the indoor POI
  // layer are gone, and marking them would touch freed objects.
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, kEngineIndoorData, 1, nullptr);
  plat::dispatch::RunUntilIdle();
  const CVPoint tap(kWidth / 2, kHeight / 2);
  CVBundle hits;
  control->HitTest(AllLayers(), &tap, &hits, 10);
  Frame();

  // Draw elements of an unlisted handle go, with RemoveExtElement each.
  control->RemoveLayer(poi);
  EXPECT_EQ(Frame(), "indoor:0 sdktile:0 ground:0 tile:0 heatmap:0 its:0");
  stranger->Release();
}

// Tells Pick and the plain HitTest apart by what the placeholder recorded: the shown layer answers
// through Pick, in the one-layer form and over all layers alike.
TEST_F(LayerListTest, HitTestAsksTheIndoorPoiLayersPickWhileShown) {
  AddAll();
  Show(15, 0, 0, 1000, 1000);
  const CVPoint tap(kWidth / 2, kHeight / 2);
  CVBundle out;
  EXPECT_EQ(control->HitTest(indoorPoi, &tap, &out, 12), 1);
  EXPECT_EQ(indoorPoi->Take(), std::vector<std::string>{"Pick 12"});
  const auto* items = out.GetBundleArray(CVString("dataset"));
  ASSERT_TRUE(items && items->GetSize() == 1);
  EXPECT_EQ((*items)[0].GetInt(CVString("ty")), 99);
  // Over all layers the Pick answers too.
  CVBundle any;
  EXPECT_EQ(control->HitTest(AllLayers(), &tap, &any, 12), 1);
  EXPECT_EQ(indoorPoi->Take(), std::vector<std::string>{"Pick 12"});
  // Hidden: no Pick, and the one-layer form answers 0.
  indoorPoi->SetShow(0);
  EXPECT_EQ(control->HitTest(indoorPoi, &tap, &out, 12), 0);
  EXPECT_TRUE(indoorPoi->Take().empty());
  CVBundle none;
  EXPECT_EQ(control->HitTest(AllLayers(), &tap, &none, 12), 0);
  // Over all layers the hidden layer is not asked for a Pick, but its plain HitTest is still
  // called and answers 0. The one-layer form above made no call on it at all.
  EXPECT_EQ(indoorPoi->Take(), std::vector<std::string>{"HitTest"});
}

// With an empty layer list each switch must return without a call through a null layer, without a
// command to the facade and without a frame request.
TEST_F(LayerListTest, SwitchesWithoutLayersDoNothing) {
  RecordingFacade* facade = RecordingFacade::Instance();
  ASSERT_NE(facade, nullptr);
  facade->commands.clear();
  driver->Take();
  control->ShowTrafficMap(1);
  control->ShowHeatMap(1, 5, nullptr);
  control->ShowSatelliteMap(1, 0);
  control->ShowBuildings(1);
  EXPECT_EQ(control->GetBuildingsShown(), 0);
  EXPECT_EQ(control->ShowHistoryTraffic(1, 2), 0);
  EXPECT_EQ(control->SwitchIndoorFloor(CVString("F1"), CVString("b")), 0);
  EXPECT_EQ(control->GetFocusedIndoorInfo(nullptr), 0);
  EXPECT_EQ(control->HasFocusIndoorBuilding(), 0);
  EXPECT_EQ(control->ClearHeatMapTiles(), 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(facade->commands.empty());
  EXPECT_EQ(Count(driver->Take(), 39), 0);
  // The satellite switch still sets the limit (it names no layer kind).
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 20);
}

// Goes through the view's switches on one full set of layers. The parts run in sequence, and each
// empties the recorded calls or marks it is about to check.
TEST_F(LayerListTest, Switches) {
  AddAll();
  RecordingFacade* facade = RecordingFacade::Instance();
  std::initializer_list<CBaseLayer*> all = {base, traffic, poi, indoor, indoorPoi, heat, sdkHeat, ground, sdkTile};
  auto takeAll = [&] { base->Take(), traffic->Take(), poi->Take(), indoor->Take(), indoorPoi->Take(); };

  // Satellite at 20.6: nothing; at 20.4: limit, switches, indoor hidden.
  Show(20.6f, 0, 0, 1000, 1000);
  takeAll();
  Unmark(all);
  // The satellite limit is 20. Level 20.6 is refused whole: no layer is called and the limit stays
  // 21. Level 20.4 is accepted although it also exceeds 20, which fits a rounded comparison: 21
  // against 20 here.
  control->ShowSatelliteMap(1, 3);
  EXPECT_TRUE(base->Take().empty());
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 21);
  Show(20.4f, 0, 0, 1000, 1000);
  control->ShowSatelliteMap(1, 3);
  tagMapLimit limit = control->GetMapLimit();
  EXPECT_EQ(limit.fMaxLevel, 20);
  EXPECT_EQ(limit.fMinLevel, 3);
  EXPECT_EQ(limit.fMinOverlook, -45);
  EXPECT_EQ(limit.fMaxOverlook, 0);
  EXPECT_EQ(base->Take(), std::vector<std::string>{"SetSatellite 1 3"});
  EXPECT_EQ(poi->Take(), std::vector<std::string>{"SetSatelliteMode 1"});
  EXPECT_EQ(indoor->IsShown(), 0);
  EXPECT_EQ(indoorPoi->IsShown(), 0);
  // The two indoor layers are marked although the switch has just hidden them. Traffic has no part
  // in it.
  EXPECT_EQ(Marked({base, poi, indoor, indoorPoi, traffic}), "11110");
  // Off in scene 5 gives 22, indoor shown again.
  control->SetMapScene(5);
  control->ShowSatelliteMap(0, 0);
  // The limit returned to depends on the scene: 22 in scene 5, 21 in scene 1.
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 22);
  EXPECT_EQ(base->Take(), std::vector<std::string>{"SetSatellite 0 0"});
  EXPECT_EQ(indoor->IsShown(), 1);
  control->SetMapScene(1);

  // Traffic on and off.
  TrafficSwitchOnFlag().store(0);
  driver->Take();
  Unmark(all);
  control->ShowTrafficMap(1);
  EXPECT_EQ(traffic->IsShown(), 1);
  EXPECT_EQ(TrafficSwitchOnFlag().load(), 1);
  EXPECT_TRUE(traffic->Take().empty());
  EXPECT_EQ(Marked({traffic}), "1");
  EXPECT_EQ(control->GetLoopRequested(), 1);
  control->ShowTrafficMap(1);
  control->ShowTrafficMap(0);
  EXPECT_EQ(traffic->IsShown(), 0);
  // One ClearData for three switches: turning traffic on again clears nothing, turning it off
  // does.
  EXPECT_EQ(traffic->Take(), std::vector<std::string>{"ClearData"});

  // Heat map: the stored id keeps the data, a new id from 803 clears it.
  int nextId = 0;
  const CVString* seenName = nullptr;
  // Stands in for the facade on command 803: arg points to the data set id, and a nonzero nextId
  // is written over it, as if the facade had chosen another set. out leads to the caller's name
  // pointer.
  RecordingFacade::SetCommandHandler([&](int action, void* arg, void* out) {
    if (action == 803) {
      seenName = *static_cast<const CVString**>(out);
      if (nextId) *static_cast<int*>(arg) = nextId;
      return 1;
    }
    return 0;
  });
  const CVString heatName("heat");
  ASSERT_NO_FATAL_FAILURE(FillHeat());
  facade->commands.clear();
  // No data set has been chosen before, and id 0 equals the stored one, so the two cached tiles
  // stay.
  control->ShowHeatMap(1, 0, &heatName);
  EXPECT_EQ(facade->commands, std::vector<int>{803});
  EXPECT_EQ(seenName, &heatName);
  EXPECT_EQ(heat->GetCacheSize(), 2);
  EXPECT_EQ(heat->IsShown(), 1);
  EXPECT_EQ(Marked({heat}), "1");
  // The id written back differs from the stored one: cleared.
  nextId = 42;
  // Asks for 7 and gets 42 back. 42 is compared with the stored id, 0, differs, and the cache is
  // emptied.
  control->ShowHeatMap(1, 7, &heatName);
  EXPECT_EQ(heat->GetCacheSize(), 0);
  // A new id given and kept by the facade clears too.
  ASSERT_NO_FATAL_FAILURE(FillHeat(true));
  nextId = 0;
  // With nextId 0 the id stays 43. It differs from the stored 42, so the data goes and 43 is
  // stored.
  control->ShowHeatMap(1, 43, &heatName);
  EXPECT_EQ(heat->GetCacheSize(), 0);
  // The stored id again: kept.
  ASSERT_NO_FATAL_FAILURE(FillHeat(true));
  control->ShowHeatMap(1, 43, &heatName);
  EXPECT_EQ(heat->GetCacheSize(), 2);
  facade->commands.clear();
  // Hiding sends no command and does not compare the id: 1 differs from the stored 43, yet the
  // tiles stay.
  control->ShowHeatMap(0, 1, &heatName);
  EXPECT_TRUE(facade->commands.empty());
  EXPECT_EQ(heat->IsShown(), 0);
  EXPECT_EQ(heat->GetCacheSize(), 2);

  // IsHeatMapSupported passes the quadrangle's bound; 1 yes, 0 and -1 no.
  int answer = 1;
  CVBundle asked;
  // Copies the bundle the control sends with command 116, so the keys it added can be examined
  // after the call.
  RecordingFacade::SetCommandHandler([&](int action, void* arg, void*) {
    if (action != 116) return 0;
    asked = *static_cast<CVBundle*>(arg);
    return answer;
  });
  CVBundle query;
  query.SetInt(CVString("mine"), 3);
  const _zenmo_vi::CVRect bound = control->GetMapStatus().mapRound.GetBound();
  EXPECT_TRUE(control->IsHeatMapSupported(query));
  EXPECT_EQ(asked.GetInt(CVString("mine")), 3);
  EXPECT_EQ(asked.GetInt(CVString("left")), bound.left);
  EXPECT_EQ(asked.GetInt(CVString("right")), bound.right);
  EXPECT_EQ(asked.GetInt(CVString("top")), bound.top);
  EXPECT_EQ(asked.GetInt(CVString("bottom")), bound.bottom);
  EXPECT_LT(bound.left, bound.right);
  // The bounds went into the control's own bundle; the caller's query is not written to.
  EXPECT_FALSE(query.ContainsKey(CVString("left")));
  answer = 0;
  EXPECT_FALSE(control->IsHeatMapSupported(query));
  // -1 would count as true if merely tested for non-zero, so the answer has to be compared with 1.
  answer = -1;
  EXPECT_FALSE(control->IsHeatMapSupported(query));

  // Indoor map: both layers, scene and limit.
  control->ShowIndoorMap(0);
  EXPECT_EQ(indoor->IsShown(), 0);
  EXPECT_EQ(control->GetMapScene(), 1);
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 21);
  Unmark(all);
  control->ShowIndoorMap(1);
  EXPECT_EQ(indoor->IsShown() + indoorPoi->IsShown(), 2);
  EXPECT_EQ(Marked({indoor, indoorPoi}), "11");
  EXPECT_EQ(control->GetMapScene(), 5);
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 22);

  // Floors and focus go to the indoor layer.
  Unmark(all);
  EXPECT_EQ(control->SwitchIndoorFloor(CVString("F2"), CVString("b1")), 1);
  EXPECT_EQ(indoor->Take(), std::vector<std::string>{"SwitchFloor F2 b1"});
  EXPECT_EQ(Marked({indoor, indoorPoi}), "11");
  Unmark(all);
  // When the indoor layer refuses the floor, the control passes on the 0 and marks neither layer.
  indoor->switchAnswer = 0;
  EXPECT_EQ(control->SwitchIndoorFloor(CVString("F3"), CVString("b1")), 0);
  EXPECT_EQ(Marked({indoor, indoorPoi}), "00");
  EXPECT_EQ(control->GetFocusedIndoorInfo(nullptr), 7);
  EXPECT_EQ(control->HasFocusIndoorBuilding(), 8);
  EXPECT_EQ(control->IsPointInFocusIndoorBuilding(CVPoint(5, 0)), 9);

  // History traffic: 39/0, 401, ClearData, the call, 39/1.
  RecordingFacade::SetCommandHandler(nullptr);
  facade->commands.clear();
  // Past the frame loop's one-second window, so that resuming posts 39/1.
  FrameDriver::Pass(1500);
  plat::dispatch::RunUntilIdle();
  driver->Take();
  EXPECT_EQ(control->ShowHistoryTraffic(3, 17), 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(facade->commands, std::vector<int>{401});
  EXPECT_EQ(traffic->Take(), (std::vector<std::string>{"ClearData", "ShowHistoryTraffic 3 17"}));
  // Two loop messages, 0 before the traffic call and 1 after it: the frame loop is paused while
  // the data is exchanged and then resumed.
  const auto seen = driver->Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].wParam, 0);
  EXPECT_EQ(seen[1].wParam, 1);
  EXPECT_EQ(control->IsPaused(), 0);

  // Style modes: index per mode; the current mode does nothing.
  struct Mode {
    int mode, index;
  };
  // The list ends with mode 9 so that the repeated call after the loop meets the mode already set.
  for (const Mode m : {Mode{2, 1}, Mode{3, 2}, Mode{7, 3}, Mode{8, 4}, Mode{10, 5}, Mode{9, 0}}) {
    takeAll();
    EXPECT_EQ(control->SetStyleMode(m.mode), 1);
    EXPECT_EQ(control->GetStyleMode(), m.mode);
    const std::vector<std::string> expect = {"SetStyleMode " + std::to_string(m.mode), "ClearData"};
    EXPECT_EQ(base->Take(), expect);
    EXPECT_EQ(poi->Take(), expect);
    EXPECT_EQ(traffic->Take(), expect);
  }
  // Answers 1 like a real change, but no layer is called, so the cached data survives.
  EXPECT_EQ(control->SetStyleMode(9), 1);
  EXPECT_TRUE(base->Take().empty());

  // Buildings.
  control->ShowBuildings(1);
  EXPECT_EQ(control->GetBuildingsShown(), 1);
  // ClearHeatMapTiles takes every use of the SDK heat map's textures.
  tagImageBits bits;
  bits.nWidth = bits.nHeight = bits.nTexWidth = bits.nTexHeight = 4;
  const CVString key("0_0_18");
  ASSERT_NE(sdkHeat->AddTexture(key, &bits), nullptr);
  ASSERT_NE(sdkHeat->FindTexture(key), nullptr);
  // The answer is 0 here as well as without the layer, so it does not say whether anything was
  // removed; the lookup below does.
  EXPECT_EQ(control->ClearHeatMapTiles(), 0);
  EXPECT_EQ(sdkHeat->FindTexture(key), nullptr);
}

// Calls each ground and tile function with handles of five kinds. Only a handle that this control
// lists and that is of the right kind may reach its layer; the rest must answer 0 and change
// nothing.
TEST_F(LayerListTest, GroundAndTileCallsNeedTheirListedLayer) {
  AddAll();
  auto* other = Add<CGroundLayer>("ground", m_extraControls.empty() ? SecondControl()->Control() : nullptr);
  ASSERT_NE(other, nullptr);
  IVInterface* made = nullptr;
  // Made by the library function directly, so no control lists it. The test owns the reference and
  // gives it back at the end.
  ASSERT_EQ(CreateGroundLayer(CVString("zenmo_map_vgroundlayer_control"), &made), VI_S_OK);
  auto* loose = static_cast<CGroundLayer*>(static_cast<IVGroundlayerInterface*>(made));
  struct Case {
    const char* name;
    void* groundHandle;
    void* tileHandle;
    // Expected answers in call order: add, update, remove for the ground layer; init, update,
    // clear cache for the tile layer. 21, 22 and 23 are the placeholder's own answers passed
    // through.
    int ground[3], tile[3];
  };
  const Case cases[] = {
      {"listed", ground, sdkTile, {1, 1, 1}, {21, 22, 23}},
      {"missing", nullptr, nullptr, {0, 0, 0}, {0, 0, 0}},
      {"foreign", other, other, {0, 0, 0}, {0, 0, 0}},
      {"unlisted", loose, loose, {0, 0, 0}, {0, 0, 0}},
      {"other kind", heat, ground, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVBundle b;
    if (c.groundHandle) b.SetHandle(CVString("groundaddr"), c.groundHandle);
    if (c.tileHandle) b.SetHandle(CVString("sdktileaddr"), c.tileHandle);
    b.SetInt(CVString("id"), 5);
    EXPECT_EQ(control->AddGroundData(b), c.ground[0]);
    // Only the listed layer holds the item.
    EXPECT_EQ(ground->ItemCount(), c.ground[0]);
    EXPECT_EQ(other->ItemCount() + loose->ItemCount(), 0);
    EXPECT_EQ(control->UpdateGroundData(b), c.ground[1]);
    // Also empties the listed layer again, so the next case starts from no items.
    EXPECT_EQ(control->RemoveGroundData(b), c.ground[2]);
    EXPECT_EQ(control->InitTileLayer(b), c.tile[0]);
    EXPECT_EQ(control->UpdateTileLayer(b), c.tile[1]);
    EXPECT_EQ(control->ClearTileLayerCache(static_cast<CBaseLayer*>(c.tileHandle)), c.tile[2]);
    // The cache root reaches the tile layer, as configuredRoot shows after the loop, without being
    // written into the caller's bundle.
    EXPECT_FALSE(b.ContainsKey(CVString("tmpdataroot")));
  }
  EXPECT_EQ(sdkTile->configuredRoot, "/tmp/");
  EXPECT_EQ(ground->ItemCount(), 0);
  loose->Release();
}

// Posts each engine notice once on the shared bus and checks the marks on both controls. The
// second control has only four of the layers, so some rows mark layers of the first alone.
TEST_F(LayerListTest, EngineDataMessageMarksTheLayersOfBothControls) {
  AddAll();
  FrameDriver* second = SecondControl();
  CVMapControl* c2 = second->Control();
  auto* base2 = Add<BaseMap>("map", c2);
  auto* poi2 = Add<Poi>("mappoi", c2);
  auto* traffic2 = Add<Traffic>("its", c2);
  auto* heat2 = Add<CHeatmapLayer>("heatmap", c2);
  traffic->SetShow(1);
  traffic2->SetShow(1);
  // The first control's heat map is deliberately not shown here: FillHeat sets its data engine
  // while it is hidden and then shows it.
  heat2->SetShow(1);
  // Digits 1 to 8 belong to the first control, 9 to 12 to the second. "110000001100" therefore
  // marks map and mappoi on both; with value 0 the map data notice marks mappoi only.
  std::initializer_list<CBaseLayer*> all = {base,  poi,    traffic, heat, indoor,   indoorPoi,
                                            sdkTile, ground, base2,   poi2, traffic2, heat2};
  struct Row {
    int code;
    long value;
    std::string marked;  // in the order of `all`
    int heatClears;
  };
  // The heat map's clearing marks it as well. The bus stops at the first
  // observer that answers non-zero: the notices of the shared engines (11,
  // 31, 21, 32) serve the layers of both controls at once.
  const Row rows[] = {
      {kEngineMapData, 0, "010000000100", 0},       {kEngineMapData, 1, "110000001100", 0},
      {kEngineSatelliteData, 0, "110000001100", 0}, {kEngineTrafficData, 1, "001000000010", 0},
      {kEngineHeatMapData, 1, "000100000001", 1},   {kEngineHeatMapData, 2, "000100000001", 0},
      {kEngineIndoorData, 1, "000011000000", 0},    {kEngineIndoorData, 0, "000001000000", 0},
      {kEngineUrlTileData, 1, "000000100000", 0},   {kEngineMapData + 1, 1, "000000000000", 0},
      {kEngineBaseStylesReloaded, 0, "000000000000", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code * 10 + r.value);
    if (heat->GetCacheSize() == 0) {
      // Needed at the start and after a row that clears. The layer stays shown, because hidden
      // layers would not be marked.
      ASSERT_NO_FATAL_FAILURE(FillHeat(true));
    }
    Unmark(all);
    _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, r.code, r.value, nullptr);
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(Marked(all), r.marked);
    // Heat-map value 1 empties the cache and marks; value 2 marks but keeps both tiles.
    EXPECT_EQ(heat->GetCacheSize(), r.heatClears ? 0 : 2);
  }
  // Hidden layers are not marked.
  poi->SetShow(0);
  Unmark(all);
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, kEngineMapData, 1, nullptr);
  plat::dispatch::RunUntilIdle();
  // Compared with the row of the same notice, only the first control's POI digit turns to 0.
  EXPECT_EQ(Marked(all), "100000001100");
  poi->SetShow(1);
  // PostMapMessage(65289, 11, v) marks this control's layers only.
  Unmark(all);
  EXPECT_EQ(control->PostMapMessage(kEngineDataMessage, kEngineMapData, 0), 1);
  EXPECT_EQ(Marked(all), "010000000000");
  EXPECT_EQ(control->PostMapMessage(kEngineDataMessage, kEngineMapData, 1), 1);
  EXPECT_EQ(Marked(all), "110000000000");
  // The traffic code is answered with -1 on this path, although the same code posted on the bus
  // marks the traffic layers.
  EXPECT_EQ(control->PostMapMessage(kEngineDataMessage, kEngineTrafficData, 1), -1);
}

// The first control made is on the bus but never initialised, so it is not
// listed; the bus asks it first and its answer of 1 ends the delivery.
class UnlistedFirstControlTest : public LayerListTest {
 protected:
  // Set in the constructor, since the fixture creates its control during SetUp.
  UnlistedFirstControlTest() { m_init = false; }
};

// The control list holds only the second control, yet the first receives the notice. Its layers
// must be marked by its own handling and those of the second through the list.
TEST_F(UnlistedFirstControlTest, SharedEngineNoticesReachTheListedControlAndThisOne) {
  CVMapControl* c2 = SecondControl()->Control();
  ASSERT_EQ(CVMapControl::GetControlCount(), 1);
  ASSERT_EQ(CVMapControl::GetControlAt(0), c2);
  // The same four layers on each control, all shown.
  std::vector<CBaseLayer*> layers;
  for (CVMapControl* c : {control, c2}) {
    // Braced initialisers are evaluated left to right, so the layers are made and stored in the
    // order the mark strings use.
    for (CBaseLayer* l : std::initializer_list<CBaseLayer*>{Add<BaseMap>("map", c), Add<Poi>("mappoi", c),
                                                            Add<Traffic>("its", c), Add<CHeatmapLayer>("heatmap", c)}) {
      ASSERT_NE(l, nullptr);
      l->SetShow(1);
      layers.push_back(l);
    }
  }
  auto marked = [&] {
    std::string s;
    for (CBaseLayer* l : layers) s += l->GetUpdateState() == 1 ? "1" : "0";
    return s;
  };
  struct Row {
    int code;
    long value;
    std::string marked;  // map, mappoi, its, heatmap of the first control, then of the second
  };
  // The first four digits are this control's layers, the last four the listed one's. Both halves
  // must match: "0100" twice for map data with value 0.
  const Row rows[] = {
      {kEngineMapData, 0, "01000100"},      {kEngineMapData, 1, "11001100"},  {kEngineSatelliteData, 0, "11001100"},
      {kEngineTrafficData, 0, "00100010"},  {kEngineHeatMapData, 1, "00010001"}, {kEngineHeatMapData, 0, "00010001"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code * 10 + r.value);
    for (CBaseLayer* l : layers) l->SetUpdateState(0);
    _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, r.code, r.value, nullptr);
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(marked(), r.marked);
  }
}

// An indoor style reload must stay with the indoor layers, while a base style reload resets
// everything. Both are told apart by marks, cleared data and the control's frame textures.
TEST_F(LayerListTest, StyleReloadMessagesResetTheLayersAndTheirTextures) {
  AddAll();
  ASSERT_NO_FATAL_FAILURE(FillHeat());
  // Draws once so that the control has made its textures before their names are noted.
  Frame();
  std::vector<uint32_t> before;
  for (int i = 0; i < 7; ++i) before.push_back(control->GetFrameTexture(i));
  ASSERT_NE(before[5], 0u);
  std::initializer_list<CBaseLayer*> all = {base, traffic, poi, indoor, indoorPoi, heat, sdkHeat, ground, sdkTile};

  // Indoor styles: only the indoor layers are marked.
  Unmark(all);
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, kEngineIndoorStylesReloaded, 1, nullptr);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Marked(all), "000110000");
  Frame();
  // The texture noted before the indoor reload is still in use after a further frame.
  EXPECT_EQ(control->GetFrameTexture(5), before[5]);

  // Base styles: base, heat map and sdktile cleared, all marked, the
  // seven textures made anew by the next frame.
  base->Take(), sdkTile->Take();
  EXPECT_EQ(heat->GetCacheSize(), 2);
  Unmark(all);
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, kEngineBaseStylesReloaded, 1, nullptr);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Marked(all), "111111111");
  EXPECT_EQ(base->Take(), std::vector<std::string>{"ClearData"});
  EXPECT_EQ(heat->GetCacheSize(), 0);
  EXPECT_EQ(sdkTile->Take(), std::vector<std::string>{"ClearData"});
  Frame();
  for (int i = 0; i < 7; ++i) EXPECT_NE(control->GetFrameTexture(i), 0u) << i;
  int anew = 0;
  // Non-zero names alone would also be found if the old textures had been kept, so the names that
  // changed are counted and all seven must differ.
  for (int i = 0; i < 7; ++i) anew += control->GetFrameTexture(i) != before[i];
  EXPECT_EQ(anew, 7);
}

}  // namespace
}  // namespace mapframe_test
