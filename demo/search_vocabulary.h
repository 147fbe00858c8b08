#pragma once

// The words the demo search service builds its keywords from, shared by its plain word graph
// and its planted topics: a qualifier narrows a keyword, an aspect says what is asked of it.

#include <array>
#include <string_view>

namespace qm::search_vocabulary {

inline constexpr std::array<std::string_view, 16> kQualifiers = {
    "学生", "新手", "平价", "高端", "国产", "进口", "女生", "男士",
    "儿童", "老人", "家用", "便携", "二手", "入门", "专业", "最新"};

inline constexpr std::array<std::string_view, 32> kAspects = {
    "推荐", "价格", "排行", "评测", "教程", "品牌", "攻略", "技巧", "图片", "大全", "对比",
    "选购", "保养", "维修", "配置", "知识", "视频", "心得", "清单", "方法", "注意", "问题",
    "型号", "尺寸", "参数", "官网", "口碑", "优惠", "报价", "套餐", "新款", "排名"};

}  // namespace qm::search_vocabulary
