/*
 * Rebuilds an upscaler stored as a TensorFlow.js layers model, a JSON topology with weight shards
 * beside it, as two OpenCV networks with a pixel shuffle between them. loadLayersModel() reads the
 * weights first and then passes the layers to a Builder in file order, so a layer's inputs must
 * come before it. Whatever the Builder does not support is refused by throwing Fail, which ends up
 * as a sentence in why. LayersModel::run() feeds the first network, rearranges its channels into a
 * larger picture by hand and feeds that to the second.
 */
#include "ai/engine/layers_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace engine {
namespace {

// Shared by all shards together: weights() passes slurp() what is left, so after 200 MiB the next
// shard may hold at most 56 MiB.
constexpr std::size_t MAX_WEIGHT_BYTES = std::size_t(256) << 20;
constexpr std::size_t MAX_TOPOLOGY_BYTES = std::size_t(16) << 20;

std::optional<std::string> slurp(const std::string& path, std::size_t most) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  f.seekg(0, std::ios::end);
  const auto size = f.tellg();
  // tellg() gives -1 on failure, which is caught before the cast to an unsigned type. An oversized
  // file is refused before memory is set aside for it.
  if (size < 0 || std::size_t(size) > most) return std::nullopt;
  std::string b(std::size_t(size), '\0');
  f.seekg(0);
  if (!f.read(b.data(), size)) return std::nullopt;
  return b;
}

struct Fail {
  std::string why;
};

// Used when the structure is not one this code can build; damaged() is for weight data that is
// missing or does not fit.
[[noreturn]] void unknown() { throw Fail{"The upscaler model is not the one this engine knows."}; }
[[noreturn]] void damaged() { throw Fail{"The upscaler model is damaged."}; }

// The weights by name, from the shards the manifest lists beside the topology.
std::map<std::string, cv::Mat> weights(const Json& manifest, const std::string& dir) {
  if (!manifest.is_array()) unknown();
  std::map<std::string, cv::Mat> out;
  std::size_t total = 0;
  for (const auto& group : manifest) {
    if (!group.is_object() || !group.contains("paths") || !group["paths"].is_array() || !group.contains("weights") ||
        !group["weights"].is_array())
      unknown();
    std::string bytes;
    for (const auto& p : group["paths"]) {
      // A shard must be a plain name, so it is read from the topology's own folder.
      if (!p.is_string() || p.get<std::string>().empty() || p.get<std::string>().find('/') != std::string::npos)
        unknown();
      const auto shard = slurp(dir + "/" + p.get<std::string>(), MAX_WEIGHT_BYTES - total);
      if (!shard) damaged();
      total += shard->size();
      // The shards of a group are joined before they are cut into weights, because one weight may
      // run over the end of a shard.
      bytes += *shard;
    }
    std::size_t at = 0;
    for (const auto& w : group["weights"]) {
      if (!w.is_object() || !w.contains("name") || !w["name"].is_string() || w.value("dtype", "") != "float32" ||
          w.contains("quantization") || !w.contains("shape") || !w["shape"].is_array() || w["shape"].size() > 4)
        unknown();
      std::vector<int> shape;
      // A 3 x 3 x 64 x 32 kernel has 18432 values in 73728 bytes. With at most four dimensions of
      // at most 4096, n * 4 stays within 2^50 and cannot wrap in 64 bits.
      std::size_t n = 1;
      for (const auto& d : w["shape"]) {
        if (!d.is_number_integer() || d.get<long long>() < 1 || d.get<long long>() > 4096) unknown();
        shape.push_back(d.get<int>());
        n *= std::size_t(d.get<int>());
      }
      // at does not pass bytes.size(), so the subtraction cannot wrap, and the copy below stays
      // inside the buffer.
      if (bytes.size() - at < n * 4) damaged();
      // An empty shape means a single number, which is kept as a matrix of one element.
      if (shape.empty()) shape.push_back(1);
      cv::Mat m(int(shape.size()), shape.data(), CV_32F);
      // Copied, because bytes goes away at the end of this group while the matrix lives on.
      std::memcpy(m.data, bytes.data() + at, n * 4);
      at += n * 4;
      out[w["name"].get<std::string>()] = m;
    }
    // Bytes left over mean that the manifest and its shards do not belong together.
    if (at != bytes.size()) damaged();
  }
  return out;
}

// One tensor of the graph: where it is made and how it looks.
struct Tensor {
  bool after = false;  // made after the pixel shuffle
  int id = 0;          // its layer in that stage's network (0: the stage's input)
  int channels = 0;
  // How far to each side the input can influence a value, taken along the widest path that leads
  // to it.
  double reach = 0;  // in input pixels
};

// State that grows as the layers are read in order. haveInput and shuffled each turn true once,
// and a second input or shuffle is refused.
struct Builder {
  LayersModel m;
  std::map<std::string, Tensor> tensors;
  std::map<std::string, cv::Mat> w;
  std::string beforeOut, afterOut;
  bool haveInput = false, shuffled = false;

  cv::dnn::Net& net(bool after) { return after ? m.after : m.before; }

  // A weight is used once; what is left at the end belongs to another model.
  std::map<std::string, cv::Mat>::iterator take(const std::string& name) {
    auto it = w.find(name);
    if (it != w.end()) used.push_back(name);
    return it;
  }
  // Layer names are unique, so no weight name is listed twice and the list's length can be
  // compared with the size of w.
  std::vector<std::string> used;

  std::vector<Tensor> inputs(const Json& layer) {
    std::vector<Tensor> out;
    const auto& nodes = layer.at("inbound_nodes");
    // Exactly one inbound node is allowed, which rules out layers applied more than once with
    // shared weights.
    if (!nodes.is_array() || nodes.size() != 1 || !nodes[0].is_array() || nodes[0].empty()) unknown();
    for (const auto& in : nodes[0]) {
      if (!in.is_array() || in.size() < 3 || !in[0].is_string() || in[1] != 0 || in[2] != 0) unknown();
      auto t = tensors.find(in[0].get<std::string>());
      if (t == tensors.end()) unknown();
      out.push_back(t->second);
    }
    // A stage reads only its own tensors.
    for (const auto& t : out)
      if (t.after != out[0].after) unknown();
    // Once the shuffle is read the first network is finished, so a later layer that still reads
    // one of its tensors is refused.
    if (out[0].after != shuffled) unknown();
    return out;
  }

  Tensor add(const std::string& name, const std::string& type, cv::dnn::LayerParams& p, const std::vector<Tensor>& in,
             int channels, double reach) {
    const bool after = in[0].after;
    const int id = net(after).addLayer(name, type, p);
    // Layer id 0 is the network's own input in OpenCV, so a tensor with id 0 connects without a
    // special case. The order of in becomes the input order, which matters to Concat.
    for (std::size_t i = 0; i < in.size(); ++i) net(after).connect(in[i].id, 0, id, int(i));
    Tensor t{after, id, channels, reach};
    tensors[name] = t;
    (after ? afterOut : beforeOut) = name;
    return t;
  }

  void layer(const Json& l) {
    if (!l.is_object() || !l.contains("class_name") || !l["class_name"].is_string() || !l.contains("config") ||
        !l["config"].is_object())
      unknown();
    const std::string kind = l["class_name"];
    const Json& c = l["config"];
    const std::string name = l.contains("name") && l["name"].is_string() ? l["name"].get<std::string>()
                                                                          : c.value("name", std::string());
    // Later layers find their inputs by name, so a repeated name would silently replace an earlier
    // tensor.
    if (name.empty() || tensors.count(name)) unknown();

    if (kind == "InputLayer") {
      const Json shape = c.value("batch_input_shape", Json());
      // The shape is batch, rows, columns, channels, and the last must be 3.
      if (haveInput || !shape.is_array() || shape.size() != 4 || shape[3] != 3) unknown();
      haveInput = true;
      m.before.setInputsNames({name});
      tensors[name] = {false, 0, 3, 0};
      return;
    }
    const auto in = inputs(l);
    // After the shuffle a pixel covers only part of an input pixel. At scale 4 a 3 x 3 convolution
    // there adds 1 * 0.25 to the reach, against 1 before the shuffle.
    const double pixel = in[0].after ? 1.0 / m.scale : 1.0;
    double reach = 0;
    for (const auto& t : in) reach = std::max(reach, t.reach);
    cv::dnn::LayerParams p;
    p.name = name;

    if (kind == "Conv2D") {
      const Json k = c.value("kernel_size", Json()), s = c.value("strides", Json()), d = c.value("dilation_rate", Json());
      // Odd square kernels, stride 1 and "same" padding keep rows and columns unchanged and let
      // one symmetric pad value do the work.
      if (in.size() != 1 || !k.is_array() || k.size() != 2 || k[0] != k[1] || !k[0].is_number_integer() ||
          k[0].get<int>() % 2 != 1 || s != Json{1, 1} || (!d.is_null() && d != Json{1, 1}) ||
          c.value("padding", "") != "same" || c.value("groups", 1) != 1 || c.value("data_format", "channels_last") != "channels_last")
        unknown();
      const std::string act = c.value("activation", "linear");
      if (act != "linear" && act != "relu") unknown();
      const int size = k[0];
      const int filters = c.value("filters", 0);
      auto kernel = take(name + "/kernel");
      // The copy below trusts these sizes for its indexes. A missing "filters" counts as 0 and
      // cannot match, since the dimensions read by weights() are at least 1.
      if (kernel == w.end() || kernel->second.dims != 4 || kernel->second.size[0] != size ||
          kernel->second.size[1] != size || kernel->second.size[2] != in[0].channels || kernel->second.size[3] != filters)
        damaged();
      // Keras keeps [rows, columns, in, out]; OpenCV wants [out, in, rows, columns].
      const int shape[] = {filters, in[0].channels, size, size};
      cv::Mat ocv(4, shape, CV_32F);
      const float* src = kernel->second.ptr<float>();
      float* dst = ocv.ptr<float>();
      // With size 3, 2 inputs and 4 outputs, the value at y 1, x 2, i 1, o 3 moves from index
      // ((1*3+2)*2+1)*4+3 = 47 to ((3*2+1)*3+1)*3+2 = 68.
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          for (int i = 0; i < in[0].channels; ++i)
            for (int o = 0; o < filters; ++o)
              dst[((std::size_t(o) * in[0].channels + i) * size + y) * size + x] =
                  src[((std::size_t(y) * size + x) * in[0].channels + i) * filters + o];
      p.type = "Convolution";
      p.set("kernel_size", size);
      // 3 gives a pad of 1 and 5 a pad of 2, just enough to keep the picture's size.
      p.set("pad", size / 2);
      p.set("stride", 1);
      p.set("num_output", filters);
      p.blobs = {ocv};
      // Keras adds a bias unless told otherwise, so a missing setting means true.
      const bool bias = c.value("use_bias", true);
      p.set("bias_term", bias);
      if (bias) {
        auto b = take(name + "/bias");
        if (b == w.end() || b->second.total() != std::size_t(filters)) damaged();
        p.blobs.push_back(b->second.reshape(1, 1));
      }
      const Tensor t = add(name, "Convolution", p, in, filters, reach + (size / 2) * pixel);
      // Keras can hold the activation inside the convolution, while OpenCV needs a layer for it.
      // The convolution's name is then pointed at the ReLU's tensor, so later layers that ask for
      // it read the activated values.
      if (act == "relu") {
        cv::dnn::LayerParams r;
        r.name = name + "/relu";
        tensors[name] = add(r.name, "ReLU", r, {t}, filters, t.reach);
      }
    } else if (kind == "Activation") {
      if (in.size() != 1 || c.value("activation", "") != "relu") unknown();
      add(name, "ReLU", p, in, in[0].channels, reach);
    } else if (kind == "Concatenate") {
      // Keras has the channels last, as axis -1 or 3; in OpenCV's layout they are axis 1, which is
      // set below.
      const int axis = c.value("axis", -1);
      if (in.size() < 2 || (axis != -1 && axis != 3)) unknown();
      int channels = 0;
      for (const auto& t : in) channels += t.channels;
      p.set("axis", 1);
      add(name, "Concat", p, in, channels, reach);
    } else if (kind == "Add") {
      if (in.size() < 2) unknown();
      for (const auto& t : in)
        if (t.channels != in[0].channels) unknown();
      p.set("operation", "sum");
      add(name, "Eltwise", p, in, in[0].channels, reach);
    } else if (kind == "MultiplyBeta") {
      // The residual scale, these models' own layer class.
      const Json beta = c.value("beta", Json());
      if (in.size() != 1 || !beta.is_number()) unknown();
      // OpenCV's Power layer computes (shift + scale * x) ^ power, so these values leave a plain
      // multiplication by beta.
      p.set("power", 1.0f);
      p.set("scale", beta.get<float>());
      p.set("shift", 0.0f);
      add(name, "Power", p, in, in[0].channels, reach);
    } else if (kind.rfind("PixelShuffle", 0) == 0 && kind.size() == std::string("PixelShuffle4x").size() &&
               kind.back() == 'x') {
      // "PixelShuffle" has 12 letters, so kind[12] is the digit: '4' in "PixelShuffle4x" gives 4.
      // Other characters fall outside 2 to 8 and are refused.
      const int r = kind[12] - '0';
      if (shuffled || in.size() != 1 || r < 2 || r > 8 || in[0].channels % (r * r) != 0) unknown();
      m.scale = r;
      shuffled = true;
      // No layer is added for the shuffle, since run() does that work. The first network is run as
      // far as the layer named here, and the second starts from an input that bears the shuffle's
      // name.
      beforeOut = l.at("inbound_nodes")[0][0][0].get<std::string>();
      m.after.setInputsNames({name});
      // Id 0 makes this the second network's input. With r = 4, 48 channels become 48 / 16 = 3.
      tensors[name] = {true, 0, in[0].channels / (r * r), reach};
    } else {
      unknown();
    }
  }
};

}  // namespace

std::optional<LayersModel> loadLayersModel(const std::string& path, std::string& why) {
  try {
    const auto text = slurp(path, MAX_TOPOLOGY_BYTES);
    if (!text) unknown();
    // With exceptions off, bad JSON gives a discarded value, which is not an object and fails the
    // next check.
    const Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object() || doc.value("format", "") != "layers-model" || !doc.contains("modelTopology")) unknown();
    const Json& topo = doc["modelTopology"];
    const Json config = topo.is_object() && topo.contains("model_config") && topo["model_config"].is_object()
                            ? topo["model_config"].value("config", Json())
                            : Json();
    if (!config.is_object() || !config.contains("layers") || !config["layers"].is_array()) unknown();
    const std::size_t slash = path.find_last_of('/');
    Builder b;
    // Loaded before the layers, because each convolution takes its kernel and bias from b.w as it
    // is built. A path without a slash means the current folder.
    b.w = weights(doc.value("weightsManifest", Json()), slash == std::string::npos ? "." : path.substr(0, slash));
    for (const auto& l : config["layers"]) b.layer(l);
    // One output, three channels, made after the shuffle.
    const Json outs = config.value("output_layers", Json());
    // The declared output must also be the last layer added to the second network, as run()
    // returns that one.
    if (!b.shuffled || b.afterOut.empty() || !outs.is_array() || outs.size() != 1 || !outs[0].is_array() ||
        outs[0].empty() || outs[0][0] != b.afterOut || b.tensors[b.afterOut].channels != 3)
      unknown();
    if (b.used.size() != b.w.size()) unknown();
    // Rounded up, since part of a pixel still needs the whole one: 10.25 becomes 11.
    b.m.reach = int(std::ceil(b.tensors[b.afterOut].reach));
    b.m.beforeOut = b.beforeOut;
    b.m.afterOut = b.afterOut;
    for (auto* net : {&b.m.before, &b.m.after}) {
      net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    }
    // b.m is a member and not a local variable, so without std::move it would be copied.
    return std::move(b.m);
  } catch (const Fail& f) {
    why = f.why;
  } catch (const Json::exception&) {
    why = "The upscaler model is not the one this engine knows.";
  } catch (const cv::Exception&) {
    // OpenCV throws when it cannot build something from the data, so this counts as damage; JSON
    // errors above come from a missing key or a wrong type and count as an unknown model.
    why = "The upscaler model is damaged.";
  }
  return std::nullopt;
}

// Takes a batch of one in the order 1 x channels x rows x columns. The networks keep their input
// and results between calls, so one model must not be run from two threads at once.
cv::Mat LayersModel::run(const cv::Mat& input) {
  before.setInput(input);
  const cv::Mat feat = before.forward(beforeOut);  // 1 x C x h x w
  // With 48 channels and r = 4, oc is 3 and each side of the picture grows four times.
  const int C = feat.size[1], h = feat.size[2], w = feat.size[3], r = scale, oc = C / (r * r);
  const int shape[] = {1, oc, h * r, w * r};
  cv::Mat big(4, shape, CV_32F);
  // Depth to space as TensorFlow orders it: channel (i * r + j) * oc + c.
  const float* f = feat.ptr<float>();
  float* o = big.ptr<float>();
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j)
      for (int c = 0; c < oc; ++c) {
        // With r 4 and oc 3, i 1, j 2 and c 0 pick channel (1*4+2)*3+0 = 18. Its value at y 2, x 5
        // lands in row 2*4+1 = 9, column 5*4+2 = 22 of output plane 0.
        const float* plane = f + std::size_t((i * r + j) * oc + c) * h * w;
        float* dst = o + std::size_t(c) * h * r * w * r;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) dst[(std::size_t(y) * r + i) * w * r + std::size_t(x) * r + j] = plane[std::size_t(y) * w + x];
      }
  after.setInput(big);
  // Cloned because the result of forward() can share memory that the network writes again on its
  // next run.
  return after.forward(afterOut).clone();
}

}  // namespace engine
