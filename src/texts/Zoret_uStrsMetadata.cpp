#include "Zoret_uStrsMetadata.h"

const char* const StrTableMetadata[2 * MetadataMsgRowCount] = {
    /* 0 */ "Manter metadados", "Keep metadata",
    /* 1 */ "Mantém no arquivo salvo os dados EXIF, XMP, IPTC e comentários da foto original.",
            "Keep the original photo's EXIF, XMP, IPTC data and comments in the saved file.",
    /* 2 */ "Codificação otimizada", "Optimized coding",
    /* 3 */ "Calcula tabelas de Huffman para cada imagem: os mesmos pixels em menos bytes.",
            "Compute Huffman tables for each picture: the same pixels in fewer bytes.",
};
