// The export builder's argument list for a timeline of one clip with sound, for the export tests and benchmark.
#pragma once

#include <string>
#include <vector>

namespace zuv::testing {

// The whole clip from its start, fitted into a `size` ("WxH") frame at 30 fps with the default H.264 output;
// `seconds` as the builder writes it ("2.000000"). The output path is not part of the list.
inline std::vector<std::string> one_clip_args(const std::string& input, const std::string& size,
                                              const std::string& seconds, const std::string& encoder = "libx264") {
    const std::string& L = seconds;
    const std::string S = size.substr(0, size.find('x')) + ":" + size.substr(size.find('x') + 1);
    return {"-ss",
            "0.000000",
            "-t",
            L,
            "-i",
            input,
            "-filter_complex",
            "color=c=#000000:s=" + size + ":r=30/1:d=" + L +
                ",format=yuv420p[base];[0:v]setpts=PTS-STARTPTS,fps=30/1,scale=" + S +
                ":force_original_aspect_ratio=decrease,format=yuva420p,pad=" + S +
                ":(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1,setpts=PTS+0.000000/TB[v0];[base][v0]overlay="
                "eof_action=pass:enable='between(t,0.000000," +
                L +
                ")'[c0];[0:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:"
                "channel_layouts=stereo,adelay=delays=0:all=1[a0];[c0]format=yuv420p[vout];anullsrc=r=48000:cl=stereo,"
                "atrim=0:" +
                L + "[bed];[bed][a0]amix=inputs=2:normalize=0:duration=first:dropout_transition=0[aout]",
            "-map",
            "[vout]",
            "-map",
            "[aout]",
            "-c:v",
            encoder,
            "-preset",
            "medium",
            "-crf",
            "18",
            "-profile:v",
            "high",
            "-pix_fmt",
            "yuv420p",
            "-r",
            "30/1",
            "-c:a",
            "aac",
            "-b:a",
            "192k",
            "-ar",
            "48000",
            "-ac",
            "2",
            "-movflags",
            "+faststart",
            "-t",
            L};
}

}  // namespace zuv::testing
