#pragma once
// A Keras model as TensorFlow.js writes it (a ".json" topology beside its
// float32 weight shards), built as OpenCV dnn networks: the layers up to a
// pixel shuffle run at the picture's size, the shuffle is done here, and the
// layers after it run on the enlarged picture.
#include <optional>
#include <string>

#include <opencv2/dnn.hpp>

namespace engine {

struct LayersModel {
  cv::dnn::Net before, after;
  int scale = 0;
  // How far an output pixel sees, in input pixels: a tile with this margin
  // gives exactly what the whole picture would.
  int reach = 0;
  // The layers whose outputs are the shuffle's input and the result.
  std::string beforeOut, afterOut;
  // A 1 x 3 x h x w input, RGB in 0...1; its 1 x 3 x h*scale x w*scale result.
  cv::Mat run(const cv::Mat& input);
};

// The model whose topology is at `path`; none with the sentence in `why`.
std::optional<LayersModel> loadLayersModel(const std::string& path, std::string& why);

}  // namespace engine
