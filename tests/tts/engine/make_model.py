"""Writes a tiny ONNX model with the speech model's inputs and outputs.

Its "waveform" tells what one run received: the token ids (as floats), then the style
vector, then the speed; "duration" is the sum of the token ids.

With --repeat N the waveform is that record N times over, and with --gain G every
sample is multiplied by G: a model whose runs last long enough to be heard.

usage: make_model.py OUT [--ids-name NAME] [--speed-type int32|float] [--omit NAME]
                     [--repeat N] [--gain G]
"""
import argparse

import onnx
from onnx import TensorProto, helper

STYLE_LEN = 256


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--ids-name", default="input_ids")
    ap.add_argument("--speed-type", choices=["int32", "float"], default="int32")
    ap.add_argument("--omit", default="", help="an input or output to leave out")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--gain", type=float, default=1.0)
    a = ap.parse_args()

    speed_type = TensorProto.INT32 if a.speed_type == "int32" else TensorProto.FLOAT
    inputs = [
        helper.make_tensor_value_info(a.ids_name, TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("style", TensorProto.FLOAT, [1, STYLE_LEN]),
        helper.make_tensor_value_info("speed", speed_type, [1]),
    ]
    outputs = [
        helper.make_tensor_value_info("waveform", TensorProto.FLOAT, ["m"]),
        helper.make_tensor_value_info("duration", TensorProto.INT64, []),
    ]
    flat = helper.make_tensor("flat", TensorProto.INT64, [1], [-1])
    nodes = [
        helper.make_node("Cast", [a.ids_name], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["ids_f", "flat"], ["ids_flat"]),
        helper.make_node("Reshape", ["style", "flat"], ["style_flat"]),
        helper.make_node("Cast", ["speed"], ["speed_f"], to=TensorProto.FLOAT),
        helper.make_node("Concat", ["ids_flat", "style_flat", "speed_f"], ["record"], axis=0),
        helper.make_node("ReduceSum", [a.ids_name], ["duration"], keepdims=0),
    ]
    initializer = [flat]
    if a.repeat == 1 and a.gain == 1.0:
        nodes.append(helper.make_node("Identity", ["record"], ["waveform"]))
    else:
        initializer += [helper.make_tensor("repeats", TensorProto.INT64, [1], [a.repeat]),
                        helper.make_tensor("gain", TensorProto.FLOAT, [1], [a.gain])]
        nodes += [helper.make_node("Tile", ["record", "repeats"], ["tiled"]),
                  helper.make_node("Mul", ["tiled", "gain"], ["waveform"])]
    if a.omit:
        # Leaving out an input: feed a constant in its place so that the graph stays valid.
        consts = {
            a.ids_name: helper.make_tensor(a.ids_name, TensorProto.INT64, [1, 2], [0, 0]),
            "style": helper.make_tensor("style", TensorProto.FLOAT, [1, STYLE_LEN],
                                        [0.0] * STYLE_LEN),
            "speed": helper.make_tensor("speed", speed_type, [1], [1]),
        }
        if a.omit in consts:
            inputs = [i for i in inputs if i.name != a.omit]
            nodes.insert(0, helper.make_node("Constant", [], [a.omit], value=consts[a.omit]))
        else:
            outputs = [o for o in outputs if o.name != a.omit]
    graph = helper.make_graph(nodes, "tiny_speech", inputs, outputs, initializer=initializer)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, a.out)


if __name__ == "__main__":
    main()
